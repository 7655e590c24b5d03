/*
 * Tests ManagerRequest::Validate, Write and PrintTo, starting from the valid request that
 * Request(op) builds for each operation. Most tests mutate a copy of that request and compare
 * MessageOf(Validate()) with one expected refusal, where an empty string means the request is
 * accepted. The case tables pin down which refusal is reported when several rules break at once.
 * PlainSize and InstallOfSize build install requests of an exact encoded size to probe the
 * transfer limit. The last tests check the written field order, password masking in printed
 * records and refusals, and that Validate gives the same answers from several threads.
 */
#include "core/managerwire/request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/managerwire/internal/fixtures.h"
#include "core/webframes/webframes.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::IsOk;

using fixtures::Credential;
using fixtures::Digest;
using fixtures::MessageOf;
using fixtures::Request;

// The 30 operations for which Request yields an accepted record; both the acceptance test and the
// thread test iterate over this list.
constexpr const char* kOperations[] = {
    "stop",
    "start",
    "status",
    "recover",
    "rollback",
    "project-status",
    "software-status",
    "runtime-endpoint",
    "software-recover",
    "stage",
    "install",
    "software-update",
    "software-refresh-recovery",
    "software-refresh-service",
    "software-recover-service",
    "signing-trust",
    "initial-handover",
    "initial-migration",
    "original-recovery",
    "initialize-runtime",
    "recover-abnormal",
    "presentation",
    "software-refresh-native-compatibility",
    "software-recover-native-compatibility",
    "software-native-compatibility-status",
    "software-native-numeric-compatibility-status",
    "software-native-state-compatibility-status",
    "project-feature-catalog-v2",
    "project-feature-catalog-v3",
    "recover-abnormal-plan",
};

// Request fills in only the sub-record each operation allows. Comparing message text instead of a
// bool makes a failure show the refusal itself.
TEST(RequestTest, EveryOperationWithItsSubRecordIsValid) {
  for (const char* op : kOperations) {
    // One assertion is shared by every loop pass, so the trace names the operation that failed.
    SCOPED_TRACE(op);
    EXPECT_EQ(MessageOf(Request(op).Validate()), "");
  }
}

// All identity faults share kErrIdentity. The cases mark the bounds: format versions 0 and 2 are
// refused, and a project ID of 201 characters passes while 202 fails. A request ID may also appear
// in braces, behind urn:uuid:, or as 32 digits, but dropping one character (35 left) fails.
TEST(RequestTest, Identity) {
  struct Case {
    const char* name;
    std::function<void(ManagerRequest&)> change;
    bool ok;
  };
  const std::string id = fixtures::kRequestId;
  const Case cases[] = {
      {"format 2", [](ManagerRequest& r) { r.formatVersion = 2; }, false},
      {"format 0", [](ManagerRequest& r) { r.formatVersion = 0; }, false},
      {"project of 201 characters", [](ManagerRequest& r) { r.projectId = std::string(201, 'p'); },
       true},
      {"project of 202 characters", [](ManagerRequest& r) { r.projectId = std::string(202, 'p'); },
       false},
      {"profile starting with a dash", [](ManagerRequest& r) { r.profileId = "-p"; }, false},
      {"request of 35 characters", [&](ManagerRequest& r) { r.requestId = id.substr(1); }, false},
      {"request in braces", [&](ManagerRequest& r) { r.requestId = "{" + id + "}"; }, true},
      {"request behind urn:uuid:", [&](ManagerRequest& r) { r.requestId = "urn:uuid:" + id; },
       true},
      {"request as 32 digits",
       [](ManagerRequest& r) { r.requestId = "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B"; }, true},
      {"identity speaks before the operation",
       [](ManagerRequest& r) {
         // The empty request ID and the capitalised operation break two rules at once, and
         // kErrIdentity is expected instead of kErrUnsupportedOperation, so identity is checked
         // before the operation name.
         r.requestId = "";
         r.operation = "Stop";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh "status" request, so the lambdas only need to state what
    // differs.
    ManagerRequest r = Request("status");
    c.change(r);
    EXPECT_EQ(MessageOf(r.Validate()), c.ok ? "" : kErrIdentity);
  }
}

// Each case starts from the valid request of `operation` and changes it.
struct RuleCase {
  const char* name;
  const char* operation;
  std::function<void(ManagerRequest&)> change;
  // An empty message means the changed request must be accepted.
  const char* message;
};

// Shared driver for the rule tables: it builds Request(c.operation), applies the change, and
// compares the first refusal.
void CheckRules(std::span<const RuleCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRequest r = Request(c.operation);
    c.change(r);
    EXPECT_EQ(MessageOf(r.Validate()), c.message);
  }
}

// An unknown operation carrying service data reports kErrUnexpectedService, but carrying install
// data it reports kErrUnsupportedOperation. Foreign service data is therefore refused before the
// operation name is checked, and install data only after it. On "status", software or recovery
// data both give kErrInstallData.
TEST(RequestTest, OperationsAndTheOrderOfTheirRules) {
  const RuleCase cases[] = {
      {"capitalised operation", "Stop", [](ManagerRequest&) {}, kErrUnsupportedOperation},
      {"operation with a trailing blank", "software-recover-service ", [](ManagerRequest&) {},
       kErrUnsupportedOperation},
      {"empty operation", "", [](ManagerRequest&) {}, kErrUnsupportedOperation},
      {"foreign data before an unknown operation", "reboot",
       [](ManagerRequest& r) { r.service = fixtures::ServiceRefresh(); }, kErrUnexpectedService},
      {"install data on an unknown operation", "reboot",
       [](ManagerRequest& r) { r.install = fixtures::Install(); }, kErrUnsupportedOperation},
      {"status with software", "status",
       [](ManagerRequest& r) { r.software = fixtures::SoftwareUpdate(); }, kErrInstallData},
      {"status with recovery", "status",
       [](ManagerRequest& r) {
         // The recovery record alone, even with an empty second digest, is install-type data that
         // "status" does not take.
         r.recovery = ManagerRecoveryRefresh{Digest('c'), ""};
       },
       kErrInstallData},
      {"status with a service, refused earlier", "status",
       [](ManagerRequest& r) {
         // Software alone would give kErrInstallData. Adding a service makes kErrUnexpectedService
         // win, because the service check comes earlier.
         r.software = fixtures::SoftwareUpdate();
         r.service = fixtures::ServiceRefresh();
       },
       kErrUnexpectedService},
      {"software-recover without data", "software-recover", [](ManagerRequest&) {}, ""},
      {"software-update with install", "software-update",
       [](ManagerRequest& r) { r.install = fixtures::Install(); }, kErrSoftwareScope},
      {"software-update without software", "software-update",
       [](ManagerRequest& r) { r.software.reset(); }, kErrSoftwareScope},
      {"software-update with a bad envelope", "software-update",
       [](ManagerRequest& r) { r.software->envelope = "no"; }, kErrSoftwareUpdate},
      {"refresh-recovery with empty recovery digest", "software-refresh-recovery",
       [](ManagerRequest& r) { r.recovery->expectedRecoverySha256 = ""; }, ""},
      {"refresh-recovery with software", "software-refresh-recovery",
       [](ManagerRequest& r) { r.software = fixtures::SoftwareUpdate(); }, kErrRecoveryScope},
      {"refresh-service with recovery", "software-refresh-service",
       [](ManagerRequest& r) {
         // On software-refresh-service, the extra recovery record breaks the operation's scope
         // rule instead of giving kErrInstallData.
         r.recovery = ManagerRecoveryRefresh{Digest('c'), ""};
       },
       kErrServiceScope},
      {"recover-service without service", "software-recover-service",
       [](ManagerRequest& r) { r.service.reset(); }, kErrServiceScope},
      {"recover-service with a bad service", "software-recover-service",
       [](ManagerRequest& r) { r.service->expectedUnitSha256 = ""; }, kErrServiceIdentities},
      {"signing-trust with install", "signing-trust",
       [](ManagerRequest& r) { r.install = fixtures::Install(); }, kErrSigningTrustScope},
      {"signing-trust unconfirmed", "signing-trust",
       [](ManagerRequest& r) { r.signingTrust->confirmed = false; }, kErrTrustAddition},
      {"initial-handover without handover", "initial-handover",
       [](ManagerRequest& r) { r.handover.reset(); }, kErrHandoverScope},
      {"initial-handover with a bad handover", "initial-handover",
       [](ManagerRequest& r) { r.handover->runtimeUser = ""; }, kErrRuntimeUser},
      {"initial-migration without migration", "initial-migration",
       [](ManagerRequest& r) { r.migration.reset(); }, kErrMigrationScope},
      {"original-recovery with software", "original-recovery",
       [](ManagerRequest& r) { r.software = fixtures::SoftwareUpdate(); }, kErrOriginalScope},
      {"original-recovery for a bad project", "original-recovery",
       [](ManagerRequest& r) { r.original->captureId = ""; }, kErrCaptureIdentity},
      {"initialize-runtime with recovery", "initialize-runtime",
       [](ManagerRequest& r) {
         // An extra recovery record on initialize-runtime is refused through the initialization
         // scope rule.
         r.recovery = ManagerRecoveryRefresh{Digest('c'), ""};
       },
       kErrInitializationScope},
      {"initialize-runtime with a short password", "initialize-runtime",
       [](ManagerRequest& r) { r.initialization->administrator->password = "short"; },
       kErrAdministrator},
      {"recover-abnormal without record", "recover-abnormal",
       [](ManagerRequest& r) { r.abnormalRecovery.reset(); }, kErrAbnormalScope},
      {"recover-abnormal unsafe", "recover-abnormal",
       [](ManagerRequest& r) { r.abnormalRecovery->confirmPlantSafe = false; },
       kErrAbnormalRecovery},
  };
  // Other cases in this table show that a wrong sub-record breaks the operation's scope rule,
  // while a malformed allowed record reports its own Validate message (kErrSoftwareUpdate,
  // kErrServiceIdentities, kErrTrustAddition and so on).
  CheckRules(cases);
}

// On the native status query, native data gives kErrUnexpectedNative and any other data gives
// kErrReadOnly. A presentation on a catalog query reports kErrReadOnly, not
// kErrUnexpectedPresentation. Native data on "presentation" reports kErrUnexpectedNative ahead of
// kErrPresentationScope.
TEST(RequestTest, ScopedFamiliesAndForeignSubRecords) {
  const RuleCase cases[] = {
      {"status query with native data", "software-native-compatibility-status",
       [](ManagerRequest& r) { r.nativeCompatibility = fixtures::NativeCompatibility(); },
       kErrUnexpectedNative},
      {"status query with software", "software-native-compatibility-status",
       [](ManagerRequest& r) { r.software = fixtures::SoftwareUpdate(); }, kErrReadOnly},
      {"catalog query with a presentation, refused as a query", "project-feature-catalog-v3",
       [](ManagerRequest& r) { r.presentation = fixtures::Presentation(); }, kErrReadOnly},
      {"native data on an install", "install",
       [](ManagerRequest& r) { r.nativeCompatibility = fixtures::NativeCompatibility(); },
       kErrUnexpectedNative},
      {"native review without its record", "software-refresh-native-compatibility",
       [](ManagerRequest& r) { r.nativeCompatibility.reset(); }, kErrNativeScope},
      {"native review with install", "software-recover-native-compatibility",
       [](ManagerRequest& r) { r.install = fixtures::Install(); }, kErrNativeScope},
      {"native review without consent", "software-refresh-native-compatibility",
       [](ManagerRequest& r) { r.nativeCompatibility->allowRuntimeRestart = false; },
       kErrNativeCompatibility},
      {"presentation data on status", "status",
       [](ManagerRequest& r) { r.presentation = fixtures::Presentation(); },
       kErrUnexpectedPresentation},
      {"presentation with a service", "presentation",
       [](ManagerRequest& r) { r.service = fixtures::ServiceRefresh(); }, kErrPresentationScope},
      {"presentation with native data, refused as native", "presentation",
       [](ManagerRequest& r) { r.nativeCompatibility = fixtures::NativeCompatibility(); },
       kErrUnexpectedNative},
      {"presentation whose record fails", "presentation",
       [](ManagerRequest& r) { r.presentation->action = "cancel"; }, kErrPresentationAction},
      {"migration before original", "stop",
       [](ManagerRequest& r) {
         // Valid sub-records are borrowed from the requests of their own operations. With both
         // present on "stop", migration is reported, so it is checked before original.
         r.original = Request("original-recovery").original;
         r.migration = Request("initial-migration").migration;
       },
       kErrUnexpectedMigration},
      {"original before handover", "stop",
       [](ManagerRequest& r) {
         // Original and handover together on "stop" report original, so original is checked before
         // handover.
         r.handover = fixtures::Handover();
         r.original = Request("original-recovery").original;
       },
       kErrUnexpectedOriginal},
      {"handover before signing trust", "initial-migration",
       [](ManagerRequest& r) {
         // The request is initial-migration, so only handover and signing trust are foreign.
         // Handover is reported, so it is checked before signing trust.
         r.signingTrust = fixtures::SigningTrust();
         r.handover = fixtures::Handover();
       },
       kErrUnexpectedHandover},
      {"signing trust before initialization", "stop",
       [](ManagerRequest& r) {
         // Signing trust is reported ahead of initialization.
         r.initialization = fixtures::Initialization();
         r.signingTrust = fixtures::SigningTrust();
       },
       kErrUnexpectedSigningTrust},
      {"initialization before abnormal recovery", "stop",
       [](ManagerRequest& r) {
         // Initialization is reported ahead of abnormal recovery.
         r.abnormalRecovery = Request("recover-abnormal").abnormalRecovery;
         r.initialization = fixtures::Initialization();
       },
       kErrUnexpectedInitialization},
      {"abnormal recovery on install", "install",
       [](ManagerRequest& r) { r.abnormalRecovery = Request("recover-abnormal").abnormalRecovery; },
       kErrUnexpectedAbnormal},
      {"service before the operation's own rule", "software-update",
       [](ManagerRequest& r) {
         // Install alone would give kErrSoftwareScope. The foreign service is reported first, so
         // the foreign-data checks run before the operation's own scope rule.
         r.install = fixtures::Install();
         r.service = fixtures::ServiceRefresh();
       },
       kErrUnexpectedService},
  };
  CheckRules(cases);
}

// A missing record, foreign software, a package name ending other than the fixture's, one naming
// another digest, an empty build ID, or more than 128 credentials all share kErrPackage. "stage"
// passes only without credentials and without a replacement.
TEST(RequestTest, InstallRule) {
  const RuleCase cases[] = {
      {"install", "install", [](ManagerRequest&) {}, ""},
      {"stage", "stage", [](ManagerRequest&) {}, ""},
      {"install without record", "install", [](ManagerRequest& r) { r.install.reset(); },
       kErrPackage},
      {"install with software", "install",
       [](ManagerRequest& r) { r.software = fixtures::SoftwareUpdate(); }, kErrPackage},
      {"package with another prefix", "install",
       [](ManagerRequest& r) { r.install->package = "pkg-" + r.install->sha256 + ".zip"; },
       kErrPackage},
      {"package of another digest", "install",
       [](ManagerRequest& r) { r.install->package = "pkg-" + Digest('b') + ".vornpkg"; },
       kErrPackage},
      {"bad build", "install", [](ManagerRequest& r) { r.install->buildId = ""; }, kErrPackage},
      {"128 credentials", "install",
       [](ManagerRequest& r) {
         // The list is cleared first so that the count is exactly 128, whatever the fixture held
         // before.
         r.install->credentials.clear();
         for (int i = 0; i < 128; ++i)
           r.install->credentials.push_back(Credential("c" + std::to_string(i)));
       },
       ""},
      {"129 credentials", "install",
       [](ManagerRequest& r) {
         r.install->credentials.clear();
         for (int i = 0; i < 129; ++i)
           r.install->credentials.push_back(Credential("c" + std::to_string(i)));
       },
       kErrPackage},
      {"frame policy entry with a blank", "install",
       [](ManagerRequest& r) { r.install->framePolicy->origins = {{"https://a b"}}; },
       kErrFrameEntry},
      {"frame policy speaks before stage credentials", "stage",
       [](ManagerRequest& r) {
         // Both rules break, and the frame-policy refusal from webframes wins over
         // kErrStageCredentials.
         r.install->credentials = {Credential("c")};
         r.install->framePolicy->origins = {{"ftp://x"}};
       },
       webframes::kErrNotExactOrigin},
      {"stage with one credential", "stage",
       [](ManagerRequest& r) { r.install->credentials = {Credential("c")}; }, kErrStageCredentials},
      {"name with a line feed", "install",
       [](ManagerRequest& r) { r.install->projectName = "Linea\n1"; }, kErrReplacementScope},
      {"replacement of another project", "install",
       [](ManagerRequest& r) { r.install->replacement = fixtures::Replacement(); }, ""},
      {"replacement of the same project on another profile", "install",
       [](ManagerRequest& r) {
         // Replacing the same project is allowed on another profile. Only a replacement that names
         // both the request's own project ID and profile ID is refused (next case).
         r.install->replacement = fixtures::Replacement();
         r.install->replacement->expectedProjectId = r.projectId;
       },
       ""},
      {"replacement of the request's own project and profile", "install",
       [](ManagerRequest& r) {
         r.install->replacement = fixtures::Replacement();
         r.install->replacement->expectedProjectId = r.projectId;
         r.install->replacement->expectedProfileId = r.profileId;
       },
       kErrReplacementScope},
      {"unconfirmed replacement", "install",
       [](ManagerRequest& r) {
         // A replacement must carry confirmation, or it is refused under the same scope message.
         r.install->replacement = fixtures::Replacement();
         r.install->replacement->confirmed = false;
       },
       kErrReplacementScope},
      {"replacement on stage", "stage",
       [](ManagerRequest& r) { r.install->replacement = fixtures::Replacement(); },
       kErrReplacementScope},
      {"duplicate credentials", "install",
       [](ManagerRequest& r) {
         // Two credentials with the same value give kErrCredentials, distinct from the package
         // rule.
         r.install->credentials = {Credential("c"), Credential("c")};
       },
       kErrCredentials},
      {"replacement speaks before credentials", "install",
       [](ManagerRequest& r) {
         // A project name of 201 characters is reported before the duplicate credentials, so the
         // name and replacement check precedes the credential check.
         r.install->credentials = {Credential("c"), Credential("c")};
         r.install->projectName = std::string(201, 'n');
       },
       kErrReplacementScope},
  };
  CheckRules(cases);
}

TEST(RequestTest, SubRecordsAreCheckedWithTheRequestsScope) {
  // The request is turned into a confirm-copy migration whose receipt is checked against the
  // enclosing request.
  ManagerRequest r = Request("initial-migration");
  r.migration->action = "confirm-copy";
  // The receipt's scope is built from the request's own project, profile, migration and legacy
  // request IDs, so it matches at first.
  r.migration->recoveryCopy = recoverycopy::Receipt{
      {1,
       {r.projectId, r.profileId, r.migration->migrationId, r.migration->legacyRequestId},
       fixtures::kRequestId,
       Digest('1'),
       10,
       Digest('2')},
      Digest('3')};
  EXPECT_EQ(MessageOf(r.Validate()), "");
  // Changing only the outer project ID makes the unchanged receipt fail, which shows the migration
  // record is validated with the request's identity.
  r.projectId = "plant-8";
  EXPECT_EQ(MessageOf(r.Validate()), kErrMigrationReceipt);
}

// The size of the compact encoding with nothing escaped but what JSON requires.
size_t PlainSize(const ManagerRequest& r) {
  std::string out;
  // Line separators stay unescaped, so U+2028 counts as its three UTF-8 bytes. The size measured
  // here can therefore be lower than the size Validate measures.
  json::Writer w(out, {.escape_line_separators = false});
  r.Write(w);
  EXPECT_THAT(w.Finish(), IsOk());
  return out.size();
}

// An install request whose encoding is exactly `size` bytes, padded through the passwords.
ManagerRequest InstallOfSize(size_t size) {
  // Starts from 128 credentials with 8000-byte passwords: 1,024,000 password bytes. Each password
  // can then grow by 192 to 8192, which allows up to 24,576 more bytes.
  ManagerRequest r = Request("install");
  r.install->credentials.clear();
  for (int i = 0; i < 128; ++i) {
    r.install->credentials.push_back(Credential("c" + std::to_string(i)));
    r.install->credentials.back().password = std::string(8000, 'p');
  }
  // The size must be at least the encoded size with 8000-byte passwords; otherwise the unsigned
  // subtraction wraps.
  size_t missing = size - PlainSize(r);
  for (auto& c : r.install->credentials) {
    // Fills passwords in order, each up to 8192 bytes. For example, 300 missing bytes give 192 to
    // the first password and 108 to the second.
    size_t add = std::min<size_t>(missing, 8192 - c.password.size());
    c.password.append(add, 'p');
    missing -= add;
  }
  // Zero left over confirms the 128 passwords had room for the requested size.
  EXPECT_EQ(missing, 0u);
  return r;
}

TEST(RequestTest, TransferLimitAtItsBoundary) {
  // At exactly 1 MiB, with only plain 'p' padding, the request passes.
  ManagerRequest r = InstallOfSize(kMaxTransferBytes);
  ASSERT_EQ(PlainSize(r), kMaxTransferBytes);
  EXPECT_EQ(MessageOf(r.Validate()), "");

  r.install->credentials.back().password.pop_back();
  // Swapping one 'p' for '&' keeps the plain size at 1 MiB, but Validate measures '&' as a
  // six-byte escape. That puts it 5 bytes over, so it is refused with code kLimit.
  r.install->credentials.back().password += '&';  // six bytes once escaped
  EXPECT_EQ(PlainSize(r), kMaxTransferBytes);
  EXPECT_THAT(r.Validate(), FailsWith(kErrTransferLimit));
  EXPECT_THAT(r.Validate(), FailsWithCode(base::Code::kLimit));

  // One plain byte over the limit is enough for refusal.
  r = InstallOfSize(kMaxTransferBytes + 1);
  EXPECT_EQ(MessageOf(r.Validate()), kErrTransferLimit);

  // U+2028 (three bytes) is written as a six-byte escape too.
  r = InstallOfSize(kMaxTransferBytes);
  // Three 'p' bytes are replaced by the three-byte U+2028, so the plain size is unchanged.
  // Validate counts the six-byte escape and lands 3 bytes over.
  r.install->credentials.back().password.resize(r.install->credentials.back().password.size() - 3);
  r.install->credentials.back().password += "\u2028";
  EXPECT_EQ(PlainSize(r), kMaxTransferBytes);
  EXPECT_EQ(MessageOf(r.Validate()), kErrTransferLimit);
}

TEST(RequestTest, PresentationIsNotMeasured) {
  ManagerRequest r = Request("presentation");
  r.presentation = fixtures::Presentation("activate");
  // 128 passwords of 8192 '<' push the encoding past 1 MiB even before escaping. Validate still
  // accepts the request, so presentation requests skip the transfer limit.
  for (int i = 0; i < 128; ++i) {
    r.presentation->credentials.push_back(Credential("c" + std::to_string(i)));
    r.presentation->credentials.back().password = std::string(8192, '<');
  }
  ASSERT_GT(PlainSize(r), kMaxTransferBytes);
  EXPECT_EQ(MessageOf(r.Validate()), "");
}

TEST(RequestTest, WritesSubRecordsInFieldOrder) {
  ManagerRequest r = Request("software-status");
  // Recovery is assigned before software, yet the output lists software first: Write follows the
  // struct's field order, not the order of assignment.
  r.recovery = ManagerRecoveryRefresh{"b", "r"};
  r.software = ManagerSoftwareUpdate{"p", "s", "e", "<&>"};
  std::string out;
  // The expected text is compact, with no blanks. The formatVersion, project and profile values
  // are those the fixture gives every request.
  json::Writer w(out, {.escape_html = true});
  r.Write(w);
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, std::string(R"({"formatVersion":1,"projectId":"plant-7","profileId":"panel-1",)") +
                     R"("requestId":")" + fixtures::kRequestId +
                     R"(","operation":"software-status","software":{"package":"p","sha256":"s",)"
                     R"("expectedBinarySha256":"e","envelope":"PCY+"},)"
                     R"("recovery":{"expectedBinarySha256":"b","expectedRecoverySha256":"r"}})");
}

TEST(RequestTest, PasswordsStayOutOfMessagesAndPrintedRecords) {
  const std::string secrets[] = {"credential-secret-1", "presentation-secret-2",
                                 "handover-secret-3", "administrator-secret-4"};
  // Four passwords are placed in four different records of one request, so one printed string
  // covers every masked field.
  ManagerRequest r = Request("install");
  r.install->credentials[0].password = secrets[0];
  r.presentation = fixtures::Presentation("activate");
  r.presentation->credentials = {Credential("c")};
  r.presentation->credentials[0].password = secrets[1];
  r.handover = fixtures::Handover("stop");
  r.handover->runtimePassword = secrets[2];
  r.initialization = fixtures::Initialization();
  r.initialization->administrator->password = secrets[3];
  // PrintToString reaches the PrintTo overloads, which must mask every password.
  const std::string printed = ::testing::PrintToString(r);
  for (const auto& s : secrets) {
    SCOPED_TRACE(s);
    EXPECT_EQ(printed.find(s), std::string::npos);
  }
  // Refusals of each record that holds a password name no value.
  ManagerRequest handover = Request("initial-handover");
  // Each record is made invalid through its password: 300 extra characters, a leading line feed,
  // and a trailing NUL.
  handover.handover->runtimePassword = secrets[2] + std::string(300, 'x');
  ManagerRequest init = Request("initialize-runtime");
  init.initialization->administrator->password = "\n" + secrets[3];
  ManagerRequest install = Request("install");
  install.install->credentials[0].password = secrets[0] + std::string(1, '\0');
  for (const ManagerRequest* bad : {&handover, &init, &install}) {
    base::Status st = bad->Validate();
    // A Status converts to false on refusal; the assertion stops before error() is read on an
    // accepted status.
    ASSERT_FALSE(st);
    for (const auto& s : secrets) EXPECT_EQ(st.error().message.find(s), std::string::npos);
  }
}

TEST(RequestTest, ValidationIsSafeFromManyThreads) {
  std::vector<ManagerRequest> records;
  std::vector<std::string> want;
  // The records are each operation's valid request, plus three that carry extra rules: the
  // oversized install, the signing trust with kECPEM, and the two-origin frame policy.
  for (const char* op : kOperations) records.push_back(Request(op));
  records.push_back(InstallOfSize(kMaxTransferBytes + 1));
  ManagerRequest trust = Request("signing-trust");
  trust.signingTrust->publicKey = fixtures::kECPEM;
  records.push_back(trust);
  ManagerRequest frames = Request("install");
  frames.install->framePolicy->origins = {{"https://[::1]:8443", "http://b.example"}};
  records.push_back(frames);
  // Expected messages are computed on one thread first, so the threads compare against a fixed
  // answer.
  for (const auto& r : records) want.push_back(MessageOf(r.Validate()));

  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Each thread writes only its own mismatches slot. The records and answers are only read,
    // through the const Validate.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < records.size(); ++i) {
          if (MessageOf(records[i].Validate()) != want[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  // The third-to-last record is the oversized install and the second-to-last is the signing trust
  // with kECPEM. These pin their messages, so an agreement on an accepted answer does not go
  // unnoticed.
  EXPECT_EQ(want[want.size() - 3], kErrTransferLimit);
  EXPECT_EQ(want[want.size() - 2], kErrTrustKeyIdentity);
}

}  // namespace
}  // namespace managerwire
