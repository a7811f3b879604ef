/*
 * Parses minisign keys and signatures and checks data against them with libsodium. Text passes
 * through unwrap() and splitLines() into structs with fixed-size fields, so the verifying
 * functions need no length checks of their own. verify() and verifyFile() keep one order: library
 * ready, key ids equal, signature of the data, then the global signature over the trusted comment.
 * Parsers report failure as an empty optional, the verifying functions as a Result.
 */
#include "minisign.h"

#include <QFile>
#include <QList>

#include <sodium.h>

#include <cstring>

namespace skein::minisign {

namespace {

// Both prefixes are passed to startsWith() through data(), which relies on the terminating NUL of
// a string literal.
constexpr QByteArrayView untrustedPrefix = "untrusted comment:";
constexpr QByteArrayView trustedPrefix = "trusted comment: ";

bool ensureSodium()
{
    // Runs once, on first use. sodium_init() returns 1 if the library was already set up, so only
    // a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> base64Decode(QByteArrayView text)
{
    const QByteArray b64 = text.trimmed().toByteArray();
    if (b64.isEmpty())
        return std::nullopt;
    // Three bytes for each full group of four characters, plus three for a partial one: the 56
    // characters of a key line get 45 bytes, of which 42 are used.
    QByteArray out(b64.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), b64.constData(),
                          size_t(b64.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium stops at a foreign character without failing, so trailing
    // rubbish shows only here.
    if (end != b64.constData() + b64.size())
        return std::nullopt;
    out.resize(qsizetype(length));
    return out;
}

// Text forms may arrive Base64-wrapped (as build settings and manifests carry them).
QByteArray unwrap(QByteArrayView text)
{
    QByteArray trimmed = text.trimmed().toByteArray();
    if (trimmed.startsWith(untrustedPrefix.data()))
        return trimmed;
    if (const auto decoded = base64Decode(trimmed); decoded && decoded->trimmed().startsWith(untrustedPrefix.data()))
        return *decoded;
    // A bare key line lands here: it is valid Base64 too, but decodes to raw bytes and not to text
    // with the comment prefix, so it is passed on undecoded.
    return trimmed;
}

QList<QByteArray> splitLines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Only trailing empty lines go; inner ones stay because the parsers find fields by line
    // position. Empty text gives an empty list.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Reads N bytes without a check, so the caller must have tested the length of the source first.
template <size_t N> void copyInto(std::array<unsigned char, N> &to, const char *from)
{
    std::memcpy(to.data(), from, N);
}

} // namespace

std::optional<PublicKey> parsePublicKey(QByteArrayView text)
{
    const QList<QByteArray> lines = splitLines(unwrap(text));
    if (lines.isEmpty())
        return std::nullopt;
    QByteArray keyLine = lines.first();
    // With a comment line the key is on the second line; without one the first line is the key
    // itself.
    if (keyLine.startsWith(untrustedPrefix.data())) {
        if (lines.size() < 2)
            return std::nullopt;
        keyLine = lines[1];
    }
    const auto raw = base64Decode(keyLine);
    // The 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte key, hence the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 2 + 8 + 32 || !raw->startsWith("Ed"))
        return std::nullopt;
    PublicKey key;
    copyInto(key.keyId, raw->constData() + 2);
    copyInto(key.key, raw->constData() + 10);
    return key;
}

std::optional<Signature> parseSignature(QByteArrayView text)
{
    const QList<QByteArray> lines = splitLines(unwrap(text));
    // The four lines have fixed places: untrusted comment, signature, trusted comment, global
    // signature. The size test comes first because the others index the list.
    if (lines.size() < 4 || !lines[0].startsWith(untrustedPrefix.data()) || !lines[2].startsWith(trustedPrefix.data()))
        return std::nullopt;
    const auto raw = base64Decode(lines[1]);
    const auto global = base64Decode(lines[3]);
    // The signature line holds tag, key id and 64 signature bytes, 74 in all; the global signature
    // is 64 bare bytes.
    if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64)
        return std::nullopt;
    Signature sig;
    // The tags differ only in case: "ED" signs the hash of the data, "Ed" the data itself.
    if (raw->startsWith("ED"))
        sig.prehashed = true;
    else if (!raw->startsWith("Ed"))
        return std::nullopt;
    copyInto(sig.keyId, raw->constData() + 2);
    copyInto(sig.signature, raw->constData() + 10);
    // Kept byte for byte after the 17 characters of the prefix, since the global signature covers
    // exactly these bytes.
    sig.trustedComment = lines[2].mid(trustedPrefix.size());
    copyInto(sig.globalSignature, global->constData());
    return sig;
}

namespace {

// The global signature binds the trusted comment to the file's signature.
Result verifyGlobal(const PublicKey &key, const Signature &signature)
{
    // The signed message is the 64 signature bytes followed directly by the comment, so a 10-byte
    // comment gives 74 bytes.
    QByteArray global(reinterpret_cast<const char *>(signature.signature.data()), 64);
    global += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char *>(global.constData()), size_t(global.size()),
                                    key.key.data()) != 0)
        return Result::InvalidGlobalSignature;
    return Result::Ok;
}

} // namespace

Result verify(const PublicKey &key, const Signature &signature, QByteArrayView message)
{
    if (!ensureSodium())
        return Result::InvalidSignature;
    // The id only says which key was used; comparing it first lets a wrong key be told apart from
    // altered data.
    if (key.keyId != signature.keyId)
        return Result::KeyIdMismatch;
    const auto *msg = reinterpret_cast<const unsigned char *>(message.data());
    int rc = 0;
    if (signature.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        // An unkeyed 64-byte BLAKE2b hash; length and missing key must match what the signer used,
        // or the digest differs.
        crypto_generichash(digest, sizeof digest, msg, size_t(message.size()), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), msg, size_t(message.size()), key.key.data());
    }
    if (rc != 0)
        return Result::InvalidSignature;
    // Reached only when the data's signature holds, so Ok means that both signatures do.
    return verifyGlobal(key, signature);
}

Result verifyFile(const PublicKey &key, const Signature &signature, QFile &file)
{
    if (!ensureSodium())
        return Result::InvalidSignature;
    if (key.keyId != signature.keyId)
        return Result::KeyIdMismatch;
    // An already open file is used as it is; one opened here is still open on return.
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        return Result::InvalidSignature;
    if (!signature.prehashed) {
        // A legacy signature covers the bytes themselves: map them rather than read them into memory.
        if (file.size() == 0)
            return verify(key, signature, QByteArrayView());
        const uchar *data = file.map(0, file.size());
        if (!data)
            return Result::InvalidSignature;
        const Result result =
            verify(key, signature, QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(file.size())));
        // Unmapped only after verify() has finished, because its view points straight into the
        // mapping.
        file.unmap(const_cast<uchar *>(data));
        return result;
    }
    crypto_generichash_state state;
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Same length and no key, as in verify(), so streaming gives the same digest as hashing in one
    // call.
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    // A file handed over open may stand anywhere, and the hash has to start at its first byte.
    if (!file.seek(0))
        return Result::InvalidSignature;
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            return Result::InvalidSignature;
        if (n == 0)
            break;
        // Hashes the n bytes just read, not the whole buffer, which may hold leftovers of an
        // earlier chunk after a short read.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()), size_t(n));
    }
    crypto_generichash_final(&state, digest, sizeof digest);
    if (crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0)
        return Result::InvalidSignature;
    return verifyGlobal(key, signature);
}

Result verify(QByteArrayView publicKeyText, QByteArrayView signatureText, QByteArrayView message)
{
    // The key is parsed first, so if both texts are bad the key is the one reported.
    const auto key = parsePublicKey(publicKeyText);
    if (!key)
        return Result::BadPublicKey;
    const auto sig = parseSignature(signatureText);
    if (!sig)
        return Result::BadSignatureFile;
    return verify(*key, *sig, message);
}

QByteArray keyIdHex(const std::array<unsigned char, 8> &keyId)
{
    quint64 id = 0;
    // The id is stored lowest byte first, so the loop starts at the last byte: EF CD AB and five
    // zeros print as "ABCDEF", without leading zeros.
    for (int i = 7; i >= 0; --i)
        id = (id << 8) | keyId[size_t(i)];
    return QByteArray::number(id, 16).toUpper();
}

} // namespace skein::minisign
