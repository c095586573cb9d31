#pragma once
// One receive session: a listener for exactly one phone, the handshake, the
// confirmation, and the framed transfer of a vault copy into the staging
// folder. Shared between its holder, its thread "corvinhall-transfer", the
// transfer commands, the lock teardown and the exit handler.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "phone/frame_reader.h"
#include "phone/lan_addrs.h"
#include "phone/noise.h"
#include "phone/staging.h"
#include "support/files.h"
#include "support/json.h"
#include "support/one_peer_listener.h"
#include "support/result.h"
#include "support/secure.h"

namespace corvinhall::phone {

using Millis = std::chrono::milliseconds;

struct SessionTimeouts {
  Millis code_lifetime{180'000};
  Millis handshake{10'000};
  Millis confirm{180'000};
  Millis idle{30'000};
};

enum class TransferPhase : std::uint8_t { Waiting, Handshake, Confirm, ConfirmedHere, Accepted, Receiving, Received };

enum class MessageType : std::uint8_t {
  Confirm = 1,
  Cancel = 2,
  Offer = 3,
  Accept = 4,
  Decline = 5,
  Key = 6,
  Data = 7,
  End = 8,
  Done = 9,
  Failed = 10,
  Ack = 11,
};

// What the page sees.
struct TransferState {
  enum class Phase { Waiting, Confirm, Preparing, Transferring, Received, Done, Failed };
  Phase phase = Phase::Waiting;
  std::string code;
  std::uint64_t expires_at = 0;
  std::string number;
  bool confirmed_here = false;
  std::uint64_t done = 0, total = 0;
  bool resumed = false, restarted = false;
  std::string reason;
  bool can_resume = false;

  bool is_final() const { return phase == Phase::Done || phase == Phase::Failed; }
  Json to_json() const;
};

using TransferNotifier = std::function<void(const TransferState&)>;

enum class FinishOutcome { Saved, Cancelled, Failed };

struct ReceivedCopy {
  SecureString key;
  std::string vault_id;
  std::filesystem::path path;
};

struct StartError {
  bool no_network = false;
  std::string text;
};

// Only ASCII letters, digits, "-" and "_".
bool is_id_text(std::string_view text);

class TransferSession {
 public:
  // Listens on all IPv4 interfaces, makes the keys and the pairing text, emits
  // "waiting" and starts the session's thread.
  // `writer` (tests) stands in front of the disk for the payload's writes.
  static Result<std::shared_ptr<TransferSession>, StartError> start(std::filesystem::path staging_dir,
                                                                    std::vector<Ipv4> addresses,
                                                                    SessionTimeouts timeouts, TransferNotifier notifier,
                                                                    PayloadWriter writer = {});
  ~TransferSession();

  TransferState state();
  void confirm();
  // Ends the session on the user's or the host's behalf; the phone is told.
  void cancel();
  // The page is done with the session. A copy that has not arrived yet is cancelled.
  void finish(FinishOutcome outcome);
  // A lock: a transfer under way fails quietly (resumable), pairing is cancelled, a received copy stays.
  // Waits for a disk that holds the thread up for a second at most.
  void on_lock();
  // The received copy's key, handed out once.
  std::optional<ReceivedCopy> take_received();

  std::uint16_t port() const { return port_; }
  // Waits for the session's thread to end; false when it is still running after `limit`.
  bool wait_thread_end(Millis limit);

  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::timed_mutex>;
  struct Connection {
    noise::Transport transport;
    UniqueFd writer;
  };
  // Failure reasons; "" means no failure.
  using Reason = std::string_view;

  TransferSession() = default;

  static void run(std::shared_ptr<TransferSession> self, OnePeerListener listener);
  void receive(UniqueFd conn);
  // Takes the session mutex for an operation that ends the session: when the
  // thread holds it for long (a send to a phone that stopped reading), the
  // connection is shut down so the send returns at once (not once the copy is
  // complete: the thread then sends nothing).
  Lock lock_to_end();
  // Takes the mutex for a cancel: the session ends "cancelled" even when the
  // thread, cut off by lock_to_end, fails first.
  Lock lock_to_cancel();
  // Runs `work` on the staged payload with mu_ released, so a slow or stalled
  // disk holds up no ending operation. Returns with `l` locked; false when the
  // work failed (the file is back) or the session ended meanwhile (the file
  // is closed: the ending removed or kept its folder).
  bool on_disk(Lock& l, bool (*work)(StagedPayload&));
  // A lock during a transfer: the thread, cut off, ends the session itself, so
  // that a copy kept for resuming reaches the disk on its time, not the lock's.
  void end_for_lock(Lock& l);

  // `thread_lock`: the thread's own hold on mu_, released while the bytes of
  // a copy kept for resuming go to disk.
  void fail(Reason reason, bool notify, Lock* thread_lock = nullptr);
  void finish_received(FinishOutcome outcome);
  void set_state(TransferState s);
  void close_sockets();
  void check_limits(Lock& l);
  void on_read_error(Lock& l);
  Reason send_message(MessageType type, ByteView body, bool closing = false);
  Reason send_json(MessageType type, const Json& body);
  // Frames are writable: a message is decrypted where it lies.
  // The thread's frame handling: `l` holds mu_ and may be released for disk work.
  void handle_frame(std::span<std::uint8_t> frame, Lock& l);
  void handle_handshake(ByteView frame);
  void handle_message(std::span<std::uint8_t> frame, Lock& l);
  // Writes the data queued by the frames handled so far; false once the session ended.
  bool write_queued(Lock& l);
  Reason on_offer(ByteView body);
  Reason on_chunk(ByteView body, Lock& l);
  Reason on_end(ByteView body, Lock& l);
  void set_connection_fd(int fd);

  std::timed_mutex mu_;
  // Everything below is guarded by mu_, except what is marked otherwise.
  std::optional<StagedPayload> staging_file_;
  std::filesystem::path staging_dir_;
  std::optional<noise::Responder> handshake_;
  std::optional<Offer> offer_;
  std::optional<SecureString> passphrase_;
  Clock::time_point activity_{}, last_emit_{};
  SessionTimeouts timeouts_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Connection> transport_;
  TransferState public_;
  TransferNotifier notifier_;
  std::optional<UniqueFd> pending_writer_;
  std::uint64_t received_bytes_ = 0;
  std::uint64_t since_ack_ = 0;
  bool confirmed_here_ = false, peer_confirmed_ = false, staging_opened_ = false;
  bool resumed_ = false, restarted_ = false, peer_closed_ = false;
  TransferPhase phase_ = TransferPhase::Waiting;
  std::uint8_t protocol_version_ = 1;
  std::string number_;
  PayloadWriter payload_writer_;
  // The thread has the staged payload out for disk work: what is on disk is
  // not known until it is back.
  bool disk_busy_ = false;
  // Notified when public_ becomes final.
  std::condition_variable_any ended_cv_;

  std::uint16_t port_ = 0;  // set before the thread starts

  // A copy of public_, updated with it under mu_, that state() reads without
  // waiting for mu_: a page asking for the state (with the holder locked)
  // must not hold up a lock while the thread is stuck in a send.
  void publish();
  std::mutex shown_mu_;
  TransferState shown_;

  std::mutex io_mu_;  // guards conn_fd_
  int conn_fd_ = -1;  // the accepted connection while the thread reads from it
  // Set once END is being flushed: the thread sends nothing more, so an ending
  // operation that waits for it must not cut the connection (the phone still
  // expects DONE).
  std::atomic<bool> copy_complete_{false};
  // Set by a cancel before it takes mu_: whatever failure comes first ends the session as "cancelled".
  std::atomic<bool> cancel_asked_{false};

  std::mutex end_mu_;  // guards thread_ended_
  std::condition_variable end_cv_;
  bool thread_ended_ = false;
};

}  // namespace corvinhall::phone
