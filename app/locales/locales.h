// The system translation catalog: the editor's own texts in every listed language, answered on
// GET "/api/system-locales" from the folder given as the system locales.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/base/error.h"
#include "core/http/http.h"

namespace app {

inline constexpr char kSystemLocalesPath[] = "/api/system-locales";
inline constexpr char kSourceLocale[] = "en-US";

inline constexpr char kErrLocaleNesting[] = "locale nesting exceeds limit";
inline constexpr char kErrLocaleKey[] = "invalid locale key";

inline constexpr char kCodeLocalesUnavailable[] = "system_locales_unavailable";
inline constexpr char kMsgLocalesUnavailable[] = "Catalogo traduzioni di sistema non configurato";
inline constexpr char kCodeLocalesInvalid[] = "system_locales_invalid";
inline constexpr char kMsgLocaleListInvalid[] = "Catalogo lingue non valido";
inline constexpr char kMsgLocaleCodeInvalid[] = "Codice lingua non valido";

// A locale file flattened: dotted key → text (the later of repeated keys wins), and the keys in
// the order they occur in the file, repeats included.
struct FlatLocale {
  std::map<std::string, std::string> texts;
  std::vector<std::string> keys;
};

// Flattens a locale file: texts under dotted paths (array elements by index), other scalars
// skipped, at most 32 levels below the root.
base::Result<FlatLocale> flattenLocale(std::string_view bytes);

// The system translation catalog's route.
class SystemTranslations : public Routes {
 public:
  explicit SystemTranslations(const Options& options) : options_(options) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return localeRoute(w, r); }
  bool localeRoute(http::ResponseWriter& w, http::Request& r);

 private:
  const Options& options_;
};

}  // namespace app
