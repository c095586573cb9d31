#pragma once
// The one error type of the vault store, sent to the page as {"code", "message"}.

#include <string>

#include "support/json.h"

namespace corvinhall::vault {

class DesktopError {
 public:
  enum class Kind { ReadOnly, NoDatabase, KeyringUnavailable, Keyring, KeyMissing, WrongKey, Import, Sqlite, Io };

  static DesktopError read_only() { return {Kind::ReadOnly, {}}; }
  static DesktopError no_database() { return {Kind::NoDatabase, {}}; }
  static DesktopError keyring_unavailable() { return {Kind::KeyringUnavailable, {}}; }
  static DesktopError keyring(std::string text) { return {Kind::Keyring, std::move(text)}; }
  static DesktopError key_missing() { return {Kind::KeyMissing, {}}; }
  static DesktopError wrong_key() { return {Kind::WrongKey, {}}; }
  static DesktopError import(std::string text) { return {Kind::Import, std::move(text)}; }
  static DesktopError sqlite(std::string text) { return {Kind::Sqlite, std::move(text)}; }
  static DesktopError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // Io with the system's message for an errno value: "<message> (os error N)".
  static DesktopError from_errno(int error_number);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string code() const;
  std::string message() const;
  // {"code": ..., "message": ...}, in this order.
  Json payload() const;

  bool operator==(const DesktopError&) const = default;

 private:
  DesktopError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// A command's error form: the payload.
inline Json error_json(const DesktopError& e) { return e.payload(); }

// The fixed texts of the Import variant.
namespace import_text {
inline constexpr const char* kAlreadyRunning = "An import is already running.";
inline constexpr const char* kNothingToFinish = "There's no import to finish.";
inline constexpr const char* kNotVaultId = "That isn't a vault id.";
inline constexpr const char* kNotStagedFile = "That isn't a file an import writes.";
inline constexpr const char* kStagedNotText = "A staged file isn't text.";
inline constexpr const char* kWrongFile = "Choose the .corvinhall file you made on your phone.";
inline constexpr const char* kChanged = "The backup file changed while Corvinhall was reading it. Choose it again.";
inline constexpr const char* kChooseFirst = "Choose the backup file first.";
inline constexpr const char* kNothingToDelete = "There's no backup file to delete.";
inline constexpr const char* kNoFileName = "No file name.";
inline constexpr const char* kExpectedRawBytes = "Expected raw bytes.";
inline constexpr const char* kLockedMeanwhile = "The vault was locked meanwhile.";
}  // namespace import_text

}  // namespace corvinhall::vault
