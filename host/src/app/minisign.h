#pragma once
// Checks minisign signatures (Ed25519; "ED" signatures sign the BLAKE2b-512
// of the file) and the version a release's signature was made for.

#include <string>
#include <string_view>

#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall::updates {

enum class SignatureError {
  KeyMalformed,        // the public key is no Base64 of a minisign public-key file
  SignatureMalformed,  // the signature is no Base64 of a minisign signature file
  Algorithm,           // an algorithm other than Ed25519 ("Ed", or "ED" prehashed)
  OtherKey,            // the signature names another key than the trusted one
  Invalid,             // the file's signature does not verify
  CommentInvalid,      // the signature over the signature and trusted comment does not verify
  NoVersion,           // the trusted comment names no version
  OtherVersion,        // the trusted comment names another version
};

// Verifies `data` against `signature_b64` (Base64 of a signature file) and
// `pubkey_b64` (Base64 of a public-key file). On success answers the trusted
// comment, which is only returned once the signature covering it verified.
Result<std::string, SignatureError> minisign_verify(std::string_view pubkey_b64, std::string_view signature_b64,
                                                    ByteView data);

// The value of every tab-separated "version:" field of a trusted comment must
// equal `announced`; with `require_version` a comment without one is refused.
Result<void, SignatureError> check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                                  bool require_version);

}  // namespace corvinhall::updates
