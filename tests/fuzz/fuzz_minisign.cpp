// minisign text as update sources and build settings carry it: a public key, a signature and a
// message, separated by NUL bytes. What parses writes out again the same, and a signature that
// checks out fails once the message or the trusted comment changes.
#include "minisign.h"

#include <cstdlib>
#include <string_view>

namespace {

using namespace skein::minisign;

template <size_t N> QByteArray bytes(const std::array<unsigned char, N> &from)
{
    return QByteArray(reinterpret_cast<const char *>(from.data()), qsizetype(N));
}

QByteArray keyText(const PublicKey &key)
{
    return "untrusted comment: minisign public key " + keyIdHex(key.keyId) + "\n" +
           ("Ed" + bytes(key.keyId) + bytes(key.key)).toBase64() + "\n";
}

// The trusted comment ends its line as it came: a '\r' of its own stays before the one taken off.
QByteArray signatureText(const Signature &sig)
{
    return "untrusted comment: signature\n" +
           ((sig.prehashed ? "ED" : "Ed") + bytes(sig.keyId) + bytes(sig.signature)).toBase64() +
           "\ntrusted comment: " + sig.trustedComment + "\r\n" + bytes(sig.globalSignature).toBase64() + "\n";
}

bool same(const Signature &a, const Signature &b)
{
    return a.prehashed == b.prehashed && a.keyId == b.keyId && a.signature == b.signature &&
           a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut1 = input.indexOf('\0');
    const qsizetype cut2 = cut1 < 0 ? -1 : input.indexOf('\0', cut1 + 1);
    const QByteArrayView keyPart = cut1 < 0 ? input : input.first(cut1);
    const QByteArrayView sigPart =
        cut1 < 0 ? QByteArrayView() : input.sliced(cut1 + 1, (cut2 < 0 ? size : cut2) - cut1 - 1);
    const QByteArray message = cut2 < 0 ? QByteArray() : input.sliced(cut2 + 1).toByteArray();

    const auto key = parsePublicKey(keyPart);
    if (key) {
        const auto again = parsePublicKey(keyText(*key));
        if (!again || again->keyId != key->keyId || again->key != key->key)
            std::abort();
    }
    const auto sig = parseSignature(sigPart);
    if (sig) {
        const auto again = parseSignature(signatureText(*sig));
        if (!again || !same(*again, *sig))
            std::abort();
    }
    const Result result = verify(keyPart, sigPart, message);
    if (!key || !sig) {
        if (result != (key ? Result::BadSignatureFile : Result::BadPublicKey))
            std::abort();
        return 0;
    }
    if (result != verify(*key, *sig, message))
        std::abort();
    if (result == Result::Ok) {
        QByteArray changed = message;
        if (changed.isEmpty())
            changed = "x";
        else
            changed[changed.size() - 1] = char(changed.back() ^ 1);
        Signature recommented = *sig;
        recommented.trustedComment += 'x';
        if (verify(*key, *sig, changed) == Result::Ok || verify(*key, recommented, message) == Result::Ok)
            std::abort();
    }
    return 0;
}
