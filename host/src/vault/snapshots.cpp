/*
 * Makes, names and prunes snapshot copies of the vault database. snapshot_vault checks the id and
 * creates the snapshot folder. It copies vault.sqlite through copy_file_flushed under a partial
 * name, then renames the copy to the name built by snapshot_number_text. It then lists the folder,
 * parses names with snapshot_entry, sorts them by number and removes all but the two largest of
 * that id. Directory syncs after creating the folder and after the rename make those entries
 * durable, although their results are ignored.
 */
#include "vault/snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "support/files.h"
#include "support/text.h"
#include "support/utf8_check.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".sqlite";
constexpr std::size_t kMinDigits = 13;
// How many snapshots of one id survive pruning.
constexpr std::size_t kKeep = 2;
// A copy in progress: ends in something other than ".sqlite", so never an entry.
constexpr const char* kPartialSuffix = ".sqlite.partial";

}  // namespace

// The allowed characters rule out '/' and '.', so an id can never leave the snapshot folder or end
// in a suffix that names an entry.
bool is_vault_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string snapshot_number_text(u128 ms) {
  std::string digits;
  // Digits are collected least significant first, and padding is added before the reverse so it
  // ends up leading. 42 gives "24", then "2400000000000", then "0000000000042".
  do {
    digits += static_cast<char>('0' + static_cast<int>(ms % 10));
    ms /= 10;
  } while (ms != 0);
  while (digits.size() < kMinDigits) digits += '0';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::optional<std::pair<u128, fs::path>> snapshot_entry(std::string_view prefix, const fs::path& path) {
  std::string name = path.filename().string();
  if (!utf8_valid(name)) return std::nullopt;
  // The name must be strictly longer than prefix plus suffix, so at least one digit is required.
  if (name.size() <= prefix.size() + kSuffix.size()) return std::nullopt;
  // A longer id sharing the prefix is still refused by the digit check: with prefix "a-",
  // "a-b-0000000000001.sqlite" fails on 'b'.
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return std::nullopt;
  std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const u128 max = ~u128{0};
  u128 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<unsigned>(c - '0');
    // Refuses before overflow, since value*10+d fits exactly when value is at most (max-d)/10.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return std::make_pair(value, path);
}

Result<void, DesktopError> copy_file_flushed(const fs::path& from, const fs::path& to) {
  UniqueFd in = open_file(from, O_RDONLY);
  if (!in.valid()) return err(DesktopError::from_errno(errno));
  struct stat st {};
  if (file_status(in.get(), st) != 0) return err(DesktopError::from_errno(errno));
  // Only a regular file is copied; anything else fails with EINVAL before the target is touched.
  if (!S_ISREG(st.st_mode)) return err(DesktopError::from_errno(EINVAL));
  UniqueFd out = open_file(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!out.valid()) return err(DesktopError::from_errno(errno));
  (void)set_file_mode(out.get(), 0600);
  bool plain = false;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n;
    if (!plain) {
      // Kernel copies of up to 1 GiB per call. On the errors below, the loop switches for the rest
      // of the file to reads and writes through a 64 KiB buffer.
      n = copy_some(in.get(), out.get(), 1 << 30);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      n = read_some(in.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (int e = write_all(out.get(),
                              ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
            e != 0)
          return err(DesktopError::from_errno(e));
      }
    }
    // Any other negative result, from either path, fails the copy with that errno.
    if (n < 0) return err(DesktopError::from_errno(errno));
    if (n == 0) break;
  }
  // A snapshot or working copy is only worth keeping whole: flush it before it is relied on.
  if (sync_file(out.get()) != 0) return err(DesktopError::from_errno(errno));
  return {};
}

Result<fs::path, DesktopError> snapshot_vault(const fs::path& data_dir, std::string_view id, u128 ms) {
  if (!is_vault_id(id)) return err(DesktopError::import(import_text::kNotVaultId));
  fs::path folder = data_dir / kSnapshotFolder;
  if (auto made = ensure_private_dir(folder); !made) return err(DesktopError::io(made.error()));
  (void)fsync_dir(data_dir);
  fs::path target = folder / (std::string(id) + "-" + snapshot_number_text(ms) + std::string(kSuffix));
  // Copied under a name no snapshot can have, then renamed: a crash or a full
  // disk never leaves a torn file that would count as one of the two kept.
  fs::path partial = folder / (std::string(id) + kPartialSuffix);
  if (auto copied = copy_file_flushed(data_dir / "vault.sqlite", partial); !copied) {
    remove_file(partial);
    return err(copied.error());
  }
  if (rename_path(partial, target) != 0) {
    auto failed = DesktopError::from_errno(errno);
    remove_file(partial);
    return err(std::move(failed));
  }
  (void)fsync_dir(folder);

  std::string prefix = std::string(id) + "-";
  std::vector<std::pair<u128, fs::path>> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // This and later failures are reported although the new snapshot already exists under its final
  // name.
  if (ec) return err(DesktopError::from_errno(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way through the listing ends it quietly, and pruning works on the entries seen
    // so far.
    if (ec) break;
    if (auto e = snapshot_entry(prefix, it->path())) entries.push_back(std::move(*e));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The two largest numbers are kept, not the two newest files. A snapshot whose number is below
  // two existing ones is removed itself, and its path is still returned.
  for (std::size_t i = kKeep; i < entries.size(); ++i) {
    // A file that vanished meanwhile is a failure here: pruning reports what it could not do.
    if (remove_file(entries[i].second) != 0) return err(DesktopError::from_errno(errno));
  }
  return target;
}

}  // namespace corvinhall::vault
