/*
 * Keeps the default settings as one constant text that callers read in place and must not free.
 */
#include "vxDefaultSettings.h"

namespace {

// Keep in step with resources/defaultSettings.config.
const char kDefaultSettings[] = R"vxdefaults(vxMaxUploads: 4
uploadCap: 0
displayUploadCap: 12
ActiveMode: True
DownloadIP: Default
favFileView: 1
)vxdefaults";

}  // namespace

const char* defaultSettingsText() { return kDefaultSettings; }

// Leaves out the closing NUL, which sizeof counts.
int64_t defaultSettingsLength() { return static_cast<int64_t>(sizeof(kDefaultSettings) - 1); }
