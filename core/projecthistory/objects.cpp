// The Git object functions of a store: the verified read of a commit's file, object headers,
// blob, tree and commit writes and references.
#include <string>

#include "core/projecthistory/revision.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

// A character that Git trims from the ends of a signature's name.
bool IsCrud(unsigned char c) {
  return c <= ' ' ||
         std::string_view(".,:;<>\"\\'").find(static_cast<char>(c)) != std::string_view::npos;
}

// The commit's name for `author` (already trimmed): without the angle brackets that delimit the
// e-mail in a commit header, and the default name when nothing Git keeps is left.
std::string SignatureName(std::string_view author) {
  std::string name;
  for (char c : author) {
    if (c != '<' && c != '>') name += c;
  }
  size_t begin = 0, end = name.size();
  while (begin < end && IsCrud(name[begin])) ++begin;
  while (end > begin && IsCrud(name[end - 1])) --end;
  return begin == end ? std::string(kDefaultAuthor) : name.substr(begin, end - begin);
}

}  // namespace

base::Result<std::string> Store::gitBytes(const git_commit* commit, std::string_view path,
                                          uint64_t limit) {
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, commit); rc < 0) return FailGit(rc, "read tree");
  Tree tree(tree_raw);
  git_tree_entry* entry_raw = nullptr;
  if (int rc = git_tree_entry_bypath(&entry_raw, tree.get(), std::string(path).c_str()); rc < 0) {
    return FailGit(rc, "find file");
  }
  TreeEntry entry(entry_raw);
  if (git_tree_entry_filemode(entry.get()) != GIT_FILEMODE_BLOB) {
    return base::Fail(base::Code::kInvalid, kInvalidGitFile);
  }
  const git_oid* id = git_tree_entry_id(entry.get());

  // The size first, from the object's header, so that nothing larger is ever inflated.
  auto header = gitHeader(*id);
  if (!header) return std::unexpected(header.error());
  if (header->type != GIT_OBJECT_BLOB || header->size > limit) {
    return base::Fail(base::Code::kInvalid, kInvalidGitFile);
  }

  // The library hashes every object it reads and compares the hash with the name it was asked
  // by (strict hash verification, set once for the process): a blob read here is the one the
  // tree names.
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, repo_.get(), id); rc < 0) {
    if (rc == GIT_EMISMATCH) return base::Fail(base::Code::kInvalid, kCorruptGitBlob);
    return base::Fail(base::Code::kInvalid, kGitFileExceedsLimit);
  }
  Blob blob(blob_raw);
  const git_object_size_t read = git_blob_rawsize(blob.get());
  if (read > limit) return base::Fail(base::Code::kLimit, kGitFileExceedsLimit);
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), read);
}

base::Result<Odb> Store::gitObjects() {
  git_odb* raw = nullptr;
  if (int rc = git_repository_odb(&raw, repo_.get()); rc < 0) return FailGit(rc, "open objects");
  return Odb(raw);
}

base::Result<ObjectHeader> Store::gitHeader(const git_oid& id) {
  auto odb = gitObjects();
  if (!odb) return std::unexpected(odb.error());
  ObjectHeader header;
  if (int rc = git_odb_read_header(&header.size, &header.type, odb->get(), &id); rc < 0) {
    return FailGit(rc, "read object header");
  }
  return header;
}

base::Result<git_oid> Store::gitBlob(std::string_view bytes) {
  git_oid id;
  if (int rc = git_blob_create_from_buffer(&id, repo_.get(), bytes.data(), bytes.size()); rc < 0) {
    return FailGit(rc, "write blob");
  }
  return id;
}

base::Result<git_oid> Store::gitTree(const std::map<std::string, git_oid>& files) {
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, repo_.get(), nullptr); rc < 0) {
    return FailGit(rc, "new tree");
  }
  TreeBuilder builder(raw);
  auto insert = [&](const std::string& name, const git_oid& id, git_filemode_t mode) {
    int rc = git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &id, mode);
    return rc < 0 ? base::Status(FailGit(rc, "add tree entry")) : base::Status();
  };
  for (auto it = files.begin(); it != files.end();) {
    const size_t slash = it->first.find('/');
    if (slash == std::string::npos) {
      if (auto s = insert(it->first, it->second, GIT_FILEMODE_BLOB); !s) {
        return std::unexpected(s.error());
      }
      ++it;
      continue;
    }
    // The paths of one folder follow each other in the map's byte order.
    const std::string folder = it->first.substr(0, slash + 1);
    std::map<std::string, git_oid> inside;
    for (; it != files.end() && it->first.starts_with(folder); ++it) {
      inside.emplace(it->first.substr(folder.size()), it->second);
    }
    auto subtree = gitTree(inside);
    if (!subtree) return subtree;
    if (auto s = insert(folder.substr(0, slash), *subtree, GIT_FILEMODE_TREE); !s) {
      return std::unexpected(s.error());
    }
  }
  git_oid id;
  if (int rc = git_treebuilder_write(&id, builder.get()); rc < 0) return FailGit(rc, "write tree");
  return id;
}

base::Result<git_oid> Store::gitCommit(const git_oid& tree_id, const git_commit* parent,
                                       std::string_view author, int64_t seconds,
                                       std::span<const std::string> messages) {
  git_tree* tree_raw = nullptr;
  if (int rc = git_tree_lookup(&tree_raw, repo_.get(), &tree_id); rc < 0) {
    return FailGit(rc, "read tree");
  }
  Tree tree(tree_raw);
  git_signature* sig_raw = nullptr;
  if (int rc =
          git_signature_new(&sig_raw, SignatureName(author).c_str(), kSignatureEmail, seconds, 0);
      rc < 0) {
    return FailGit(rc, "make signature");
  }
  Signature signature(sig_raw);
  std::string message;
  for (const std::string& m : messages) message += m + "\n";
  const git_commit* parents[] = {parent};
  git_oid id;
  if (int rc = git_commit_create(&id, repo_.get(), nullptr, signature.get(), signature.get(),
                                 nullptr, message.c_str(), tree.get(), parent ? 1 : 0, parents);
      rc < 0) {
    return FailGit(rc, "write commit");
  }
  return id;
}

base::Status Store::gitReference(const std::string& name, const git_oid& target) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_create(&raw, repo_.get(), name.c_str(), &target, 1, nullptr); rc < 0) {
    return FailGit(rc, "write reference");
  }
  git_reference_free(raw);
  return {};
}

base::Result<Commit> Store::referencedCommit(const std::string& name) {
  git_oid target;
  if (int rc = git_reference_name_to_id(&target, repo_.get(), name.c_str()); rc < 0) {
    return FailGit(rc, "read reference");
  }
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo_.get(), &target); rc < 0) {
    // A reference to a missing commit is damage, not a missing reference.
    base::Error e = GitError(rc, "read commit");
    if (e.code == base::Code::kNotFound) e.code = base::Code::kInvalid;
    return std::unexpected(std::move(e));
  }
  return Commit(raw);
}

}  // namespace projecthistory
