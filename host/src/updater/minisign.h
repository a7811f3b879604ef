#pragma once

// minisign signatures checked with libsodium: Ed25519 over the file or, for prehashed signatures,
// over its BLAKE2b-512 hash, plus the global signature that covers the trusted comment.

#include <QByteArray>
#include <QByteArrayView>

class QFile;

#include <array>
#include <optional>

namespace skein::minisign {

struct PublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    QByteArray trustedComment; // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{};
};

enum class Result { Ok, BadPublicKey, BadSignatureFile, KeyIdMismatch, InvalidSignature, InvalidGlobalSignature };

/*! \brief Reads a public key given as its text form, its bare key line, or the Base64 of its text form. */
std::optional<PublicKey> parsePublicKey(QByteArrayView text);
/*! \brief Reads a .minisig given as its text form or the Base64 of it. */
std::optional<Signature> parseSignature(QByteArrayView text);

Result verify(const PublicKey &key, const Signature &signature, QByteArrayView message);
/*! \brief Verifies the contents of \a file without reading it into memory (prehashed signatures are
    checked while streaming it, legacy ones over a mapping of it). */
Result verifyFile(const PublicKey &key, const Signature &signature, QFile &file);
/*! \brief Parses both and verifies; a key or signature that does not parse is reported as such. */
Result verify(QByteArrayView publicKeyText, QByteArrayView signatureText, QByteArrayView message);

/*! \brief Hex of the key id as minisign prints it. */
QByteArray keyIdHex(const std::array<unsigned char, 8> &keyId);

} // namespace skein::minisign
