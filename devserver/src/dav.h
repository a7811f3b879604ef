#pragma once

#include "http.h"
#include "log.h"
#include "storages.h"

#include <vector>

namespace skein::dev {

// WebDAV class 1 over the given mounts; the caller has checked the token.
HttpResponse handleDav(const std::vector<DavMount> &mounts, const HttpRequest &request, Logger &log);

} // namespace skein::dev
