/*
 * Turns request paths into places on disk and back into links. decodeDavPath splits and decodes a
 * path, resolveDav matches the segments against the mounts, and davHref encodes segments again for
 * a reply. Paths are compared segment by segment, so a mount at /a never claims /ab. The DavTarget
 * returned points into the caller's mount list, which must outlive it unchanged.
 */
#include "davpath.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace skein::dev {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A sequence cut off by the end of the text gives -1 here and fails like a bad digit.
        // "%2F" gives 2 and 15, so 2 * 16 + 15 = 47, a slash.
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::vector<std::string> splitSegments(const std::string &path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Skipping empty pieces makes "/a//b/" and "a/b" both yield {a, b}.
        if (end > start)
            segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool isPrefix(const std::vector<std::string> &prefix, const std::vector<std::string> &of)
{
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

} // namespace

std::optional<std::vector<std::string>> decodeDavPath(const std::string &path)
{
    if (path != "/dav" && path.rfind("/dav/", 0) != 0)
        return std::nullopt;
    std::vector<std::string> segments;
    // Splitting comes before decoding, so an encoded slash cannot create a segment; it stays
    // inside one and is refused below.
    for (const std::string &raw : splitSegments(path.substr(4))) {
        auto segment = percentDecode(raw);
        if (!segment || *segment == "." || *segment == ".." ||
            segment->find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        segments.push_back(*segment);
    }
    return segments;
}

// Fails closed: a root that cannot be resolved counts as not containing the path. The path itself
// may end in names that do not exist yet, as weakly_canonical accepts them.
bool staysInside(const fs::path &root, const fs::path &path)
{
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return false;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    // Comparing path components rather than text keeps /srv/ab out of /srv/a.
    auto [baseEnd, pathEnd] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return baseEnd == base.end();
}

DavTarget resolveDav(const std::vector<DavMount> &mounts, const std::vector<std::string> &segments)
{
    DavTarget target;
    target.segments = segments;
    std::size_t bestLength = 0;
    for (const DavMount &mount : mounts) {
        const auto mountSegments = splitSegments(mount.mountPath);
        // The deepest mount wins: with /a and /a/b, {a, b, c} picks /a/b and leaves c. The null
        // test lets a mount at "/" match, as its length 0 is not above 0.
        if (isPrefix(mountSegments, segments) && (!target.mount || mountSegments.size() > bestLength)) {
            target.mount = &mount;
            bestLength = mountSegments.size();
        }
    }
    if (target.mount) {
        target.kind = DavTarget::Kind::Storage;
        target.isStorageRoot = bestLength == segments.size();
        target.real = target.mount->root;
        for (std::size_t i = bestLength; i < segments.size(); ++i)
            target.real /= segments[i];
        if (!staysInside(target.mount->root, target.real))
            target.kind = DavTarget::Kind::Outside;
        return target;
    }
    // Reached when no mount covers the path. For mounts /x/y/1 and /x/y/2, {x} gives the single
    // child y, since the set drops duplicates and sorts.
    std::set<std::string> children;
    for (const DavMount &mount : mounts) {
        const auto mountSegments = splitSegments(mount.mountPath);
        if (mountSegments.size() > segments.size() && isPrefix(segments, mountSegments))
            children.insert(mountSegments[segments.size()]);
    }
    // The top level exists even with no mounts, as an empty listing.
    if (!children.empty() || segments.empty()) {
        target.kind = DavTarget::Kind::Virtual;
        target.children.assign(children.begin(), children.end());
    }
    return target;
}

std::string davHref(const std::vector<std::string> &segments, bool folder)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string href = "/dav";
    for (const std::string &segment : segments) {
        href += '/';
        // The unsigned type keeps bytes from 0x80 up non-negative for isalnum and the shift; 0xC3
        // becomes "%C3".
        for (unsigned char c : segment) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                href += static_cast<char>(c);
            else {
                href += '%';
                href += hex[c >> 4];
                href += hex[c & 15];
            }
        }
    }
    if (folder || segments.empty())
        href += '/';
    return href;
}

} // namespace skein::dev
