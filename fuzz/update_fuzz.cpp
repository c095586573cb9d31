// Minisign signatures and the release description: both come from the update
// host; the first byte picks which reader gets the rest.
#include <string_view>

#include "app/minisign.h"
#include "app/updates.h"
#include "core/context.h"

using namespace corvinhall;
using namespace corvinhall::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  static const SemVer running = *parse_semver("1.0.0");
  switch (data[0] % 4) {
    case 0: {
      // A signature file (Base64 of it, as the description carries it) over fixed
      // data, against a key made for this target.
      static const std::string pubkey =
          "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTBCMTg0N0M5QzlERUQzMQpSV1F4N1oyY2ZJU3hFTnF5azg4"
          "aTdGRVRNSmVMeEpvM0xPK05jbUNHVzIwVmh2ZG5xTE1yRjcvSgo=";
      (void)minisign_verify(pubkey, rest, as_bytes("installer"));
      break;
    }
    case 1: (void)check_signed_version(rest, "1.0.1", data[0] & 4); break;
    case 2: (void)read_release_description(ByteView(data + 1, size - 1), running, "linux-x86_64"); break;
    case 3: (void)parse_semver(rest); break;
  }
  return 0;
}
