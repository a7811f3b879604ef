/*
 * Serves the storages as a WebDAV share. handleDav() decodes the request path, resolves it against
 * the mounts and refuses bad targets, then passes the rest to one function per method. A target is
 * either a real path inside a storage or a virtual folder above the storages, which can be listed
 * but not changed. Authorization is not checked here, so the caller must do it first. File errors
 * travel as exceptions to handleDav(), which turns them into a status.
 */
#include "dav.h"

#include "app.h"
#include "davpath.h"

#include <ctime>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace skein::dev {

namespace {

// Without a text the answer has neither body nor content type.
HttpResponse status(int code, const std::string &text = {})
{
    HttpResponse response;
    response.status = code;
    if (!text.empty()) {
        response.set("Content-Type", "text/plain; charset=utf-8");
        response.body = text + "\n";
    }
    return response;
}

std::string httpDate(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    // HTTP wants English names here, which %a and %b give in the C locale. Time 0 becomes "Thu, 01
    // Jan 1970 00:00:00 GMT".
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::string xmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The comparison is exact, so ".JPG" gets the general type at the end.
std::string contentType(const fs::path &path)
{
    static const std::pair<const char *, const char *> types[] = {
        {".txt", "text/plain; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".pdf", "application/pdf"},
    };
    const std::string extension = path.extension().string();
    for (const auto &[ext, type] : types)
        if (extension == ext)
            return type;
    return "application/octet-stream";
}

std::string etag(const struct stat &info)
{
    // Built from the modification time in seconds and the size; the quotes belong to the value, as
    // in "1700000000-42".
    return "\"" + std::to_string(info.st_mtim.tv_sec) + "-" + std::to_string(info.st_size) + "\"";
}

// A null info stands for a virtual folder, which has no file behind it: it is listed as a
// collection dated 1970. The real path serves just to find a file's content type. The root has no
// segments and is shown as "dav".
std::string propEntry(const std::vector<std::string> &segments, const struct stat *info, const fs::path &real)
{
    const bool folder = !info || S_ISDIR(info->st_mode);
    const std::string name = segments.empty() ? "dav" : segments.back();
    std::string xml = "<D:response><D:href>" + xmlEscape(davHref(segments, folder)) +
                      "</D:href><D:propstat><D:prop><D:displayname>" + xmlEscape(name) + "</D:displayname>";
    if (folder) {
        xml += "<D:resourcetype><D:collection/></D:resourcetype>";
    } else {
        xml += "<D:resourcetype/><D:getcontentlength>" + std::to_string(info->st_size) +
               "</D:getcontentlength><D:getcontenttype>" + xmlEscape(contentType(real)) +
               "</D:getcontenttype><D:getetag>" + xmlEscape(etag(*info)) + "</D:getetag>";
    }
    xml += "<D:getlastmodified>" + httpDate(info ? info->st_mtim.tv_sec : 0) + "</D:getlastmodified>";
    return xml + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

// Regular files and folders only (following symlinks that stay inside the storage).
bool statServable(const fs::path &path, struct stat &info)
{
    // stat() looks at what a link points to, so a dangling link fails here and is not served.
    return ::stat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

// The entries must be finished D:response elements as made by propEntry(); their D: prefix is
// declared on the element wrapped round them here.
HttpResponse multistatus(std::string entries)
{
    HttpResponse response;
    response.status = 207;
    response.set("Content-Type", "application/xml; charset=utf-8");
    response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n" + entries +
                    "</D:multistatus>\n";
    return response;
}

HttpResponse propfind(const std::vector<DavMount> &mounts, const DavTarget &target, const HttpRequest &request)
{
    const std::string depth = request.header("depth");
    // A missing header means unlimited depth in WebDAV, so it is refused in the same way as
    // "infinity". This keeps one request from walking a whole storage.
    if (depth != "0" && depth != "1") {
        HttpResponse response = status(403);
        response.set("Content-Type", "application/xml; charset=utf-8");
        response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                        "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>\n";
        return response;
    }
    std::string entries;
    if (target.kind == DavTarget::Kind::Virtual) {
        entries += propEntry(target.segments, nullptr, {});
        if (depth == "1") {
            for (const std::string &child : target.children) {
                auto segments = target.segments;
                segments.push_back(child);
                // Each child is resolved anew because it may be a storage root or one more virtual
                // level. A storage whose real folder is gone matches neither branch and is left
                // out.
                DavTarget below = resolveDav(mounts, segments);
                struct stat info {};
                if (below.kind == DavTarget::Kind::Storage && statServable(below.real, info))
                    entries += propEntry(segments, &info, below.real);
                else if (below.kind == DavTarget::Kind::Virtual)
                    entries += propEntry(segments, nullptr, {});
            }
        }
        return multistatus(entries);
    }
    struct stat info {};
    if (!statServable(target.real, info))
        return status(404, "not found");
    entries += propEntry(target.segments, &info, target.real);
    if (depth == "1" && S_ISDIR(info.st_mode)) {
        std::error_code ec;
        // If the folder cannot be opened, ec is set and the loop runs zero times; the test below
        // reports it. An error while stepping on throws instead and reaches handleDav().
        for (const auto &entry : fs::directory_iterator(target.real, ec)) {
            struct stat childInfo {};
            if (!staysInside(target.mount->root, entry.path()) || !statServable(entry.path(), childInfo))
                continue; // symlinks leading out and special files are not shown
            auto segments = target.segments;
            segments.push_back(entry.path().filename().string());
            entries += propEntry(segments, &childInfo, entry.path());
        }
        if (ec)
            return status(500, "cannot list the folder: " + ec.message());
    }
    return multistatus(entries);
}

// Does not read the file: the answer carries its path, offset and length for whoever sends it.
// HEAD takes the same way as GET, so both get the same headers.
HttpResponse getFile(const DavTarget &target, const HttpRequest &request, bool head)
{
    if (target.kind == DavTarget::Kind::Virtual)
        return status(405, "a folder cannot be downloaded");
    struct stat info {};
    if (!statServable(target.real, info))
        return status(404, "not found");
    if (S_ISDIR(info.st_mode))
        return status(405, "a folder cannot be downloaded");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    HttpResponse response;
    response.set("Content-Type", contentType(target.real));
    response.set("Last-Modified", httpDate(info.st_mtim.tv_sec));
    response.set("ETag", etag(info));
    response.set("Accept-Ranges", "bytes");
    response.filePath = target.real.string();
    response.fileLength = size;
    response.headOnly = head;

    // One range "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else is ignored and the whole file sent.
    const std::string range = request.header("range");
    const std::string unit = "bytes=";
    // A list of ranges is not supported and falls back to the whole file.
    if (range.rfind(unit, 0) != 0 || range.find(',') != std::string::npos)
        return response;
    const std::string bounds = range.substr(unit.size());
    const std::size_t dash = bounds.find('-');
    // After this test there are just digits and exactly one dash, so stoull() below meets neither
    // signs nor other text.
    if (dash == std::string::npos || bounds.find_first_not_of("0123456789-") != std::string::npos ||
        bounds.find('-', dash + 1) != std::string::npos)
        return response;
    const std::string first = bounds.substr(0, dash), last = bounds.substr(dash + 1);
    if (first.size() > 18 || last.size() > 18) // beyond any file size, and beyond what stoull reads
        return response;
    std::uint64_t start = 0, end = 0;
    // The form "-n" asks for the last n bytes. With a size of 1000, "bytes=-200" gives 800 to 999
    // and "bytes=-5000" the whole file. A count of 0 sets start to the size, which leads to the
    // 416 below.
    if (first.empty()) {
        if (last.empty())
            return response;
        const std::uint64_t suffix = std::stoull(last);
        if (suffix == 0 || size == 0)
            start = size; // unsatisfiable
        else
            start = suffix >= size ? 0 : size - suffix;
        end = size == 0 ? 0 : size - 1;
    } else {
        start = std::stoull(first);
        // An end beyond the file is cut back: with a size of 1000, "bytes=900-2000" gives 900 to
        // 999 and "bytes=500-" gives 500 to 999.
        end = last.empty() ? (size == 0 ? 0 : size - 1) : std::min<std::uint64_t>(std::stoull(last), size - 1);
        // A reversed range such as "5-2" is ignored. The test uses the end as sent, not the one
        // cut back: for "2000-3000" in a file of 1000 bytes the latter would be 999, and the range
        // would be ignored instead of answered with 416.
        if (!last.empty() && std::stoull(last) < start)
            return response;
    }
    if (start >= size) {
        HttpResponse refused = status(416);
        // Tells the client the real size, so that it can ask again with a fitting range.
        refused.set("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    response.status = 206;
    response.fileOffset = start;
    // Both ends are inclusive: 0 to 99 is 100 bytes.
    response.fileLength = end - start + 1;
    response.set("Content-Range",
                 "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    return response;
}

// Moves `from` to `to`, copying when they lie on different file systems.
void moveAcross(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    // Just a crossing between file systems is worth a copy. Other errors are thrown with their
    // code, from which statusFor() picks the answer.
    if (ec != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot move", from, to, ec);
    // The copy is built beside the destination, so the last step is a rename within one file
    // system and `to` does not show up half filled. The random part keeps parallel moves apart.
    const fs::path staging = to.parent_path() / (".skein-move-" + randomHex(8));
    try {
        fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::rename(staging, to);
    } catch (...) {
        // Passing ec keeps a failed cleanup from throwing and hiding the first error. The source
        // is still whole at this point.
        fs::remove_all(staging, ec);
        throw;
    }
    // Comes last: the source goes away only once the copy has its final name.
    fs::remove_all(from);
}

// Both kinds of body end with a rename onto the target, so a reader sees the old file or the new
// one, not a mixture.
HttpResponse put(const DavTarget &target, const HttpRequest &request)
{
    if (target.isStorageRoot)
        return status(405, "a storage root is a folder");
    std::error_code ec;
    if (!fs::is_directory(target.real.parent_path(), ec))
        return status(409, "the parent folder does not exist");
    if (fs::is_directory(target.real, ec))
        return status(405, "a folder cannot be replaced by a file");
    // Has to be asked before the file is put in place, as it decides between 204 for replaced and
    // 201 for created. symlink_status() does not follow links, so a dangling link counts as
    // existing.
    const bool existed = fs::exists(fs::symlink_status(target.real, ec));
    // A body held in memory has no bodyFile. writeFileAtomic() creates its file with mode 0600,
    // which the chmod() further down opens to 0644.
    if (request.bodyFile.empty()) {
        const fs::path staging = target.real.parent_path() / (".skein-upload-" + randomHex(8));
        writeFileAtomic(staging, request.body);
        fs::rename(staging, target.real);
    } else {
        moveAcross(request.bodyFile, target.real);
    }
    ::chmod(target.real.c_str(), 0644);
    return status(existed ? 204 : 201);
}

// Creates one level: with "a" missing, a request for "a/b" gets 409. A storage root that exists is
// caught by the 405 test.
HttpResponse mkcol(const DavTarget &target, const HttpRequest &request)
{
    if (request.hasBody)
        return status(415, "MKCOL takes no body");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target.real, ec)))
        return status(405, "it exists already");
    if (!fs::is_directory(target.real.parent_path(), ec))
        return status(409, "the parent folder does not exist");
    fs::create_directory(target.real);
    return status(201);
}

HttpResponse remove(const DavTarget &target)
{
    if (target.isStorageRoot)
        return status(403, "a storage root cannot be deleted");
    std::error_code ec;
    // Not following links lets a dangling link be deleted. remove_all() likewise removes a link
    // itself and not what it points to.
    if (!fs::exists(fs::symlink_status(target.real, ec)))
        return status(404, "not found");
    fs::remove_all(target.real);
    return status(204);
}

// Works through its refusals first and touches the disk afterwards. The destination is decoded and
// resolved in the same way as the request path, so the same limits apply to it.
HttpResponse moveOrCopy(const std::vector<DavMount> &mounts, const DavTarget &source, const HttpRequest &request,
                        bool move)
{
    std::string destination = request.header("destination");
    for (const std::string scheme : {"http://", "https://"}) {
        if (destination.rfind(scheme, 0) == 0) {
            const std::size_t slash = destination.find('/', scheme.size());
            destination = slash == std::string::npos ? "/" : destination.substr(slash);
        }
    }
    if (destination.empty())
        return status(400, "a Destination header is required");
    auto segments = decodeDavPath(pathOf(destination));
    if (!segments)
        return status(403, "the destination is not a path inside /dav");
    DavTarget target = resolveDav(mounts, *segments);
    if (target.kind == DavTarget::Kind::Outside)
        return status(403, "the destination leads outside its storage");
    // Virtual folders and unknown mounts have no real place to write to, and a storage root must
    // not be replaced.
    if (target.kind != DavTarget::Kind::Storage || target.isStorageRoot)
        return status(403, "the destination must be inside a storage");
    if (move && source.isStorageRoot)
        return status(403, "a storage root cannot be moved");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source.real, ec)))
        return status(404, "not found");
    // Canonical paths show when two spellings, or a link, mean the same place. The weak form
    // accepts a destination that does not exist yet.
    const fs::path from = fs::weakly_canonical(source.real), to = fs::weakly_canonical(target.real);
    if (from == to)
        return status(403, "source and destination are the same");
    // Compares whole path components. From /s/a to /s/a/b the source runs out first, so the target
    // lies inside it and gets 409. /s/ab differs in its last component and passes, where a plain
    // text prefix test would refuse it.
    auto [fromEnd, toEnd] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
    if (fromEnd == from.end())
        return status(409, "a folder cannot be put inside itself");
    if (!fs::is_directory(target.real.parent_path(), ec))
        return status(409, "the destination's parent folder does not exist");
    const bool existed = fs::exists(fs::symlink_status(target.real, ec));
    if (existed) {
        // Without the header overwriting is allowed, as WebDAV has it; just "F" forbids it.
        if (request.header("overwrite") == "F")
            return status(412, "the destination exists");
        // The old target is cleared because fs::copy() would merge a folder into an existing one
        // and leave the old files there.
        fs::remove_all(target.real);
    }
    if (move) {
        moveAcross(source.real, target.real);
    } else if (fs::is_directory(source.real) && request.header("depth") == "0") {
        // A copy with depth 0 takes the folder without its contents.
        fs::create_directory(target.real);
    } else {
        // Links are copied as links, so the copy does not pull in what they point to.
        fs::copy(source.real, target.real, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    return status(existed ? 204 : 201);
}

// Maps the system error to what the client can act on: 403 for missing rights, 507 for a full disk
// and 409 for a path that is not there. Anything else counts as the server's failure.
int statusFor(const std::error_code &ec)
{
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return 403;
    if (ec == std::errc::no_space_on_device)
        return 507;
    if (ec == std::errc::no_such_file_or_directory)
        return 409;
    return 500;
}

} // namespace

HttpResponse handleDav(const std::vector<DavMount> &mounts, const HttpRequest &request, Logger &log)
{
    const std::string &method = request.method;
    // Answered before the path is looked at, so it works for any path. Class 1 means no locking,
    // and so LOCK is not among the allowed methods.
    if (method == "OPTIONS") {
        HttpResponse response = status(200);
        response.set("DAV", "1");
        response.set("Allow", "OPTIONS, PROPFIND, GET, HEAD, PUT, DELETE, MKCOL, MOVE, COPY");
        response.set("MS-Author-Via", "DAV");
        return response;
    }
    auto segments = decodeDavPath(pathOf(request.target));
    if (!segments)
        return status(403, "forbidden path");
    const DavTarget target = resolveDav(mounts, *segments);
    if (target.kind == DavTarget::Kind::Outside)
        return status(403, "forbidden path: it leads outside its storage");
    if (target.kind == DavTarget::Kind::NotFound)
        return status(404, "not found");

    const bool reading = method == "PROPFIND" || method == "GET" || method == "HEAD";
    const bool writing =
        method == "PUT" || method == "MKCOL" || method == "DELETE" || method == "MOVE" || method == "COPY";
    if (!reading && !writing) {
        HttpResponse response = status(405, "method not allowed");
        // A 405 answer has to list the allowed methods; keep this list equal to the one for
        // OPTIONS and to the two flags above.
        response.set("Allow", "OPTIONS, PROPFIND, GET, HEAD, PUT, DELETE, MKCOL, MOVE, COPY");
        return response;
    }
    // put(), mkcol(), remove() and moveOrCopy() use target.real without looking at its kind, so
    // they depend on this test. It also refuses a COPY whose source is a virtual folder.
    if (writing && target.kind == DavTarget::Kind::Virtual)
        return status(403, "the folders above storages are read-only");
    try {
        if (method == "PROPFIND")
            return propfind(mounts, target, request);
        if (method == "GET" || method == "HEAD")
            return getFile(target, request, method == "HEAD");
        if (method == "PUT")
            return put(target, request);
        if (method == "MKCOL")
            return mkcol(target, request);
        if (method == "DELETE")
            return remove(target);
        // MOVE and COPY are what is left here. A new method needs its own branch above, or it
        // would run as a copy.
        return moveOrCopy(mounts, target, request, method == "MOVE");
    } catch (const fs::filesystem_error &e) {
        // The full text, with the real paths in it, goes to the log; the client gets just the
        // system's short message.
        log.warn("dav " + method + " " + pathOf(request.target) + ": " + e.what());
        return status(statusFor(e.code()), e.code().message());
    } catch (const Failure &e) {
        return status(500, e.what());
    }
}

} // namespace skein::dev
