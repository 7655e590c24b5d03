// Helpers that the runner's files share.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "desktopapp/desktopapp.h"

namespace desktopapp {

// A desktop record from its bytes, strictly, with the range checks of loadRecord.
base::Result<record> DecodeRecord(std::string_view bytes);
// "http://" and the record's host (or 127.0.0.1) and port.
std::string BaseAddress(const record& r);
// The file name of the server program.
std::string ServerName();

}  // namespace desktopapp
