#include "dav.h"

namespace skein::dev {

HttpResponse handleDav(const std::vector<DavMount> &, const HttpRequest &, Logger &)
{
    HttpResponse response;
    response.status = 501;
    return response;
}

} // namespace skein::dev
