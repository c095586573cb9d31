/*
 * Runs one phone-to-desktop receive: start opens a one-peer listener, builds the pairing code and
 * a Noise responder, and detaches a thread (run, then receive) that accepts one connection,
 * completes the handshake and decrypts data frames into a staged payload file. Commands (confirm,
 * cancel, finish, on_lock, take_received) and the thread share their state under mu_. public_ is
 * the authoritative state, and shown_ is a copy under its own shown_mu_ that state() reads without
 * waiting for mu_. Disk work runs through on_disk with mu_ released, so a command can end the
 * session in the meantime; every step re-checks is_final after relocking. io_mu_ guards only the
 * connection descriptor, so an ending command can shut the socket while the thread is blocked in a
 * read.
 */
#include "phone/transfer_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "phone/pairing_code.h"
#include "support/heap_policy.h"
#include "support/one_peer_listener.h"
#include "support/random.h"
#include "support/socket_io.h"
#include "support/timed_wait.h"
#include "support/utf8_check.h"

namespace corvinhall::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProloguePrefix = "corvinhall-transfer-v1|";
// Four frames a read: larger reads measured slower on loopback (transfer_bench).
constexpr std::size_t kReadBuffer = 256 * 1024;
// In protocol version 2, an acknowledgement is sent after each 1 MiB of data received.
constexpr std::uint64_t kAckEvery = 1'048'576;
// This is also the largest integer a double holds without rounding, so on_offer refuses any
// offered size above it.
constexpr std::uint64_t kMaxOfferBytes = 9'007'199'254'740'991ull;  // 2^53 - 1
// accept waits at most this long, so the thread re-checks the code's expiry between waits.
constexpr Millis kAcceptPoll{100};
// Used as SO_RCVTIMEO: a read from a silent phone returns EAGAIN at this interval, so receive
// keeps checking its limits.
constexpr Millis kReadTimeout{200};
constexpr Millis kSendTimeout{10'000};
// Progress events are sent at most this often; state() still sees every chunk.
constexpr Millis kEmitEvery{250};
// How long an ending operation waits for the thread before cutting the connection.
constexpr Millis kEndWait{1'000};

// An empty Reason means success: send_frame and the on_* handlers return {} when nothing failed.
constexpr std::string_view kNone = "", kClosed = "closed", kExpired = "expired", kCancelled = "cancelled",
                           kHandshake = "handshake", kProtocol = "protocol", kFailed = "failed", kVersion = "version";

void shutdown_close(UniqueFd& fd) {
  // shutdown acts on the socket rather than on this descriptor, so the thread's read on the
  // duplicated descriptor also sees end of stream.
  if (fd.valid()) shutdown_socket(fd.get());
  fd.reset();
}

// Writes a whole frame. A closing message never waits: a phone that stopped
// reading must not hold up a lock, a cancel or the exit.
std::string_view send_frame(int fd, ByteView body, bool closing) {
  auto framed = frame(body);
  if (!framed) return kProtocol;
  // With MSG_DONTWAIT, a full send buffer fails at once instead of blocking for up to
  // kSendTimeout.
  if (send_all(fd, *framed, closing ? MSG_DONTWAIT : 0) != 0) return kClosed;
  return {};
}

}  // namespace

// Empty text passes this check; on_offer enforces a length of 16 to 64 separately.
bool is_id_text(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only the fields of the current phase are written; for example, Waiting gives
// {"phase":"waiting","code":…,"expiresAt":…}.
Json TransferState::to_json() const {
  Json j = Json::object();
  switch (phase) {
    case Phase::Waiting:
      j["phase"] = "waiting";
      j["code"] = code;
      j["expiresAt"] = expires_at;
      break;
    case Phase::Confirm:
      j["phase"] = "confirm";
      j["number"] = number;
      j["confirmedHere"] = confirmed_here;
      break;
    case Phase::Preparing: j["phase"] = "preparing"; break;
    case Phase::Transferring:
      j["phase"] = "transferring";
      j["done"] = done;
      j["total"] = total;
      j["resumed"] = resumed;
      j["restarted"] = restarted;
      break;
    case Phase::Received: j["phase"] = "received"; break;
    case Phase::Done: j["phase"] = "done"; break;
    case Phase::Failed:
      j["phase"] = "failed";
      j["reason"] = reason;
      j["canResume"] = can_resume;
      break;
  }
  return j;
}

// ---- start

Result<std::shared_ptr<TransferSession>, StartError> TransferSession::start(fs::path staging_dir,
                                                                            std::vector<Ipv4> addresses,
                                                                            SessionTimeouts timeouts,
                                                                            TransferNotifier notifier,
                                                                            PayloadWriter writer) {
  // No address and an unbuildable pairing code (608) both set the no-network flag, which the
  // command turns into "no-network".
  if (addresses.empty()) return err(StartError{true, "no-network"});
  auto listener = OnePeerListener::open();
  if (!listener) {
    // errno is loaded from the listener's error just before errno_text builds the message for the
    // failing step.
    errno = listener.error().code;
    return err(StartError{false, errno_text(listener.error().step)});
  }
  const std::uint16_t port = listener->port();

  auto keys = noise::noise_keypair();
  if (!keys) return err(StartError{false, keys.error()});
  SecureBytes psk(32);
  if (!random_bytes(psk.data(), 32)) return err(StartError{false, "random generator failed"});

  const std::uint64_t now = now_ms();
  const std::uint64_t expires_at = now + static_cast<std::uint64_t>(timeouts.code_lifetime.count());
  // This rounds up to whole seconds: expires_at 5'001 ms gives (5'001 + 999) / 1000 = 6 s, and
  // 5'000 ms gives 5 s, so the code never shows an expiry earlier than the one the session
  // enforces.
  const std::uint64_t expiry_s = (expires_at + 999) / 1000;
  PairingCode code{addresses, keys->public_key.data(), psk.data(), static_cast<std::uint32_t>(expiry_s), port};
  auto text = pairing_code(code);
  if (!text) return err(StartError{true, "no-network"});

  // The prologue puts the whole pairing code text into the handshake, so a phone that read a
  // different code cannot complete it.
  std::string prologue = std::string(kProloguePrefix) + *text;
  auto responder =
      noise::Responder::make(ByteView(keys->private_key.data(), 32), ByteView(psk.data(), 32), as_bytes(prologue));
  // The responder holds its own copies; ours go now.
  keys->private_key.clear();
  psk.clear();
  if (!responder) return err(StartError{false, responder.error()});

  std::shared_ptr<TransferSession> s(new TransferSession());
  s->staging_dir_ = std::move(staging_dir);
  s->handshake_.emplace(std::move(*responder));
  s->timeouts_ = timeouts;
  s->notifier_ = std::move(notifier);
  s->payload_writer_ = std::move(writer);
  s->port_ = port;
  s->public_.phase = TransferState::Phase::Waiting;
  s->public_.code = *text;
  s->public_.expires_at = expires_at;
  // The state is published before the notifier runs, so state() and the first event both show the
  // waiting code.
  s->publish();
  if (s->notifier_) s->notifier_(s->public_);
  const auto mono = Clock::now();
  // Limits run on Clock; expires_at, on the wall clock, is only shown to the page.
  s->deadline_ = mono + timeouts.code_lifetime;
  s->activity_ = s->last_emit_ = mono;
  try {
    // The thread holds its own shared_ptr, so the session stays alive while the thread runs even
    // after the command holder drops it.
    std::thread(run, s, std::move(*listener)).detach();
  } catch (const std::system_error& e) {
    // The thread never ran: nothing else will end this session.
    Lock l(s->mu_);
    // Dropping the responder releases its key copies under the same lock the thread would use.
    s->handshake_.reset();
    return err(StartError{false, e.what()});
  }
  return s;
}

TransferSession::~TransferSession() = default;

bool TransferSession::wait_thread_end(Millis limit) {
  std::unique_lock<std::mutex> l(end_mu_);
  return wait_at_most(end_cv_, l, limit, [&] { return thread_ended_; });
}

TransferSession::Lock TransferSession::lock_to_end() {
  Lock l(mu_, std::defer_lock);
  // If the thread holds mu_, for example while blocked in a send of up to kSendTimeout, shutting
  // the connection makes that call return so the lock is freed. A complete copy is never cut: in
  // that case the wait continues with no limit.
  if (try_lock_at_most(l, kEndWait)) return l;
  if (!copy_complete_) {
    std::lock_guard<std::mutex> g(io_mu_);
    if (conn_fd_ >= 0) shutdown_socket(conn_fd_);
  }
  l.lock();
  return l;
}

TransferSession::Lock TransferSession::lock_to_cancel() {
  // The flag is set before waiting for the lock, so whichever fail runs first, thread or command,
  // reports "cancelled" (see fail).
  cancel_asked_ = true;
  return lock_to_end();
}

// The file is moved out and mu_ released while work runs, so commands are not held up. disk_busy_
// tells fail that what reached the disk is not yet known. If the session became final in the
// meantime, the file is not put back and the result is false.
bool TransferSession::on_disk(Lock& l, bool (*work)(StagedPayload&)) {
  if (public_.is_final() || !staging_file_) return false;
  StagedPayload file = std::move(*staging_file_);
  staging_file_.reset();
  disk_busy_ = true;
  l.unlock();
  const bool ok = work(file);
  l.lock();
  disk_busy_ = false;
  if (public_.is_final()) return false;
  staging_file_.emplace(std::move(file));
  return ok;
}

void TransferSession::end_for_lock(Lock& l) {
  // The thread reads end of stream and fails "closed" as for a phone gone away.
  close_sockets();
  // Waiting on ended_cv_ releases mu_, which lets the thread take it, read end of stream and fail;
  // set_state signals the condition variable when the state becomes final.
  if (wait_at_most(ended_cv_, l, kEndWait, [&] { return public_.is_final(); })) return;
  // The disk still holds the thread: its copy cannot be kept (see fail).
  fail(kClosed, false);
}

void TransferSession::set_connection_fd(int fd) {
  std::lock_guard<std::mutex> g(io_mu_);
  conn_fd_ = fd;
}

// ---- operations

TransferState TransferSession::state() {
  // Reading under shown_mu_ rather than mu_ means a page polling state() never waits behind the
  // thread's socket or disk work.
  std::lock_guard<std::mutex> g(shown_mu_);
  return shown_;
}

void TransferSession::publish() {
  std::lock_guard<std::mutex> g(shown_mu_);
  shown_ = public_;
}

void TransferSession::confirm() {
  Lock l(mu_);
  // Confirmation works only once and only in phase Confirm. Moving to ConfirmedHere is what lets a
  // later Offer be accepted.
  if (phase_ != TransferPhase::Confirm || confirmed_here_ || public_.is_final()) return;
  confirmed_here_ = true;
  phase_ = TransferPhase::ConfirmedHere;
  if (auto r = send_message(MessageType::Confirm, {}); !r.empty()) {
    fail(r, false);
    return;
  }
  TransferState next;
  if (peer_confirmed_) {
    // If the phone already confirmed, the page moves straight to Preparing; otherwise it keeps
    // showing the number with confirmedHere set.
    next.phase = TransferState::Phase::Preparing;
  } else {
    next.phase = TransferState::Phase::Confirm;
    next.number = number_;
    next.confirmed_here = true;
  }
  set_state(std::move(next));
}

void TransferSession::cancel() {
  Lock l = lock_to_cancel();
  // Only a received copy ends with its outcome sent to the phone and its folder removed; every
  // other phase fails "cancelled" and the phone is told.
  if (phase_ == TransferPhase::Received) finish_received(FinishOutcome::Cancelled);
  else fail(kCancelled, true);
}

void TransferSession::finish(FinishOutcome outcome) {
  Lock l = lock_to_cancel();
  // A session that has not delivered its copy would otherwise run on unseen
  // and could later remove the staging folder of the next session.
  if (phase_ == TransferPhase::Received) finish_received(outcome);
  else fail(kCancelled, true);
}

void TransferSession::on_lock() {
  Lock l = lock_to_end();
  if (public_.is_final()) return;
  // Pairing phases fail "cancelled" and the phone is told. Accepted and Receiving have their
  // connection cut, so the thread fails "closed" and may resume. A received copy is left as it is.
  switch (phase_) {
    case TransferPhase::Accepted:
    case TransferPhase::Receiving:
      // A complete copy on its way to disk stays, as a received one does.
      if (!copy_complete_) end_for_lock(l);
      break;
    case TransferPhase::Received: break;
    default: fail(kCancelled, true); break;
  }
}

std::optional<ReceivedCopy> TransferSession::take_received() {
  Lock l(mu_);
  if (phase_ != TransferPhase::Received || public_.is_final() || !passphrase_ || !offer_) return std::nullopt;
  // Only the passphrase is consumed. The session stays in Received and not final, so finish can
  // still report the outcome to the phone.
  ReceivedCopy copy{std::move(*passphrase_), offer_->vault_id, staging_dir_ / kPayloadName};
  passphrase_.reset();
  return copy;
}

void TransferSession::finish_received(FinishOutcome outcome) {
  if (phase_ != TransferPhase::Received || public_.is_final()) return;
  // peer_closed_ is set when the phone sent Cancel or Failed, or the read ended while in Received;
  // then nothing is sent.
  if (!peer_closed_) {
    MessageType t = outcome == FinishOutcome::Saved       ? MessageType::Done
                    : outcome == FinishOutcome::Cancelled ? MessageType::Cancel
                                                          : MessageType::Failed;
    (void)send_message(t, {}, true);
  }
  passphrase_.reset();
  // The staged folder is removed whatever the outcome, including Saved.
  StagedPayload::remove(staging_dir_);
  close_sockets();
  TransferState s;
  if (outcome == FinishOutcome::Saved) {
    s.phase = TransferState::Phase::Done;
  } else {
    s.phase = TransferState::Phase::Failed;
    s.reason = outcome == FinishOutcome::Cancelled ? kCancelled : kFailed;
  }
  set_state(std::move(s));
}

void TransferSession::fail(Reason reason, bool notify, Lock* thread_lock) {
  // The first final state wins. Example: a protocol 2 phone drops the link 40 MiB into Receiving
  // with no disk work pending. The queued data is written and flushed, the folder is kept, and the
  // state becomes failed, "closed", canResume true. A version 1 session, or any other reason,
  // removes the folder.
  if (public_.is_final()) return;
  if (cancel_asked_) {
    // The command's end, whichever failure came first; the phone is told whenever the socket takes it.
    reason = kCancelled;
    notify = true;
  }
  // While the thread's write is held up, what reaches the disk is not known,
  // and the thread would still write into a folder a new session may resume from.
  bool can_resume = reason == kClosed && protocol_version_ >= 2 && !disk_busy_ &&
                    (phase_ == TransferPhase::Accepted || phase_ == TransferPhase::Receiving) && received_bytes_ > 0;
  if (notify) (void)send_message(reason == kCancelled ? MessageType::Cancel : MessageType::Failed, {}, true);
  if (staging_file_) {
    // What arrived intact before the failure is kept, as it came. A resumed
    // copy continues from the file's length: its bytes must be on disk, not a
    // zero-filled tail after a crash.
    if (can_resume) {
      auto keep = [](StagedPayload& f) { return f.write_queued() && f.flush_data(); };
      // With the thread's lock, the flush runs through on_disk with mu_ released; a caller without
      // it flushes while holding mu_.
      can_resume = thread_lock ? on_disk(*thread_lock, keep) : keep(*staging_file_);
      // An ending command came while the disk worked: the session ended as it said.
      if (public_.is_final()) return;
    }
    staging_file_.reset();
  }
  passphrase_.reset();
  handshake_.reset();
  // staging_opened_ is set only once an offer opened the file, so a session that fails before its
  // offer leaves an earlier session's resumable folder alone.
  if (!can_resume && staging_opened_) StagedPayload::remove(staging_dir_);
  close_sockets();
  TransferState s;
  s.phase = TransferState::Phase::Failed;
  s.reason = std::string(reason);
  s.can_resume = can_resume;
  set_state(std::move(s));
}

void TransferSession::set_state(TransferState s) {
  // Once public_ is final it never changes again, so a late thread failure cannot overwrite a
  // "cancelled" or "done" state.
  if (public_.is_final()) return;
  public_ = std::move(s);
  publish();
  if (public_.is_final()) ended_cv_.notify_all();
  // The notifier runs under mu_, in the order the states were set.
  if (notifier_) notifier_(public_);
}

void TransferSession::close_sockets() {
  if (transport_) {
    shutdown_close(transport_->writer);
    transport_.reset();
  }
  // Before the handshake finishes there is no transport; the writer then waits in pending_writer_
  // and is closed here too.
  if (pending_writer_) {
    shutdown_close(*pending_writer_);
    pending_writer_.reset();
  }
}

TransferSession::Reason TransferSession::send_message(MessageType type, ByteView body, bool closing) {
  if (!transport_ || !transport_->writer.valid()) return kClosed;
  // The plaintext is the type byte plus the body, and encryption adds kTagSize, so an empty body
  // makes a frame of 1 + kTagSize bytes.
  if (body.size() + 1 + noise::kTagSize > kMaxFrame) return kProtocol;
  SecureBytes plain(body.size() + 1);
  plain[0] = static_cast<std::uint8_t>(type);
  if (!body.empty()) std::memcpy(plain.data() + 1, body.data(), body.size());
  Bytes cipher(plain.size() + noise::kTagSize);
  if (!transport_->transport.encrypt(ByteView(plain.data(), plain.size()), cipher.data())) return kProtocol;
  return send_frame(transport_->writer.get(), cipher, closing);
}

TransferSession::Reason TransferSession::send_json(MessageType type, const Json& body) {
  return send_message(type, as_bytes(body.dump()));
}

void TransferSession::check_limits(Lock& l) {
  if (public_.is_final()) return;
  const auto now = Clock::now();
  switch (phase_) {
    case TransferPhase::Waiting:
      // While waiting, no phone is connected, so expiry fails silently as "expired".
      if (deadline_ && now >= *deadline_) fail(kExpired, false);
      break;
    case TransferPhase::Handshake:
      if (deadline_ && now >= *deadline_) fail(kHandshake, false);
      break;
    case TransferPhase::Confirm:
      if (deadline_ && now >= *deadline_) fail(kCancelled, true);
      break;
    case TransferPhase::ConfirmedHere:
      // Once the phone has also confirmed, the deadline no longer applies; the session waits for
      // the Offer.
      if (!peer_confirmed_ && deadline_ && now >= *deadline_) fail(kCancelled, true);
      break;
    case TransferPhase::Accepted:
    case TransferPhase::Receiving:
      // The idle limit counts from the last offer, key or data. Passing the lock lets fail flush
      // resumable data with mu_ released.
      if (now - activity_ >= timeouts_.idle) fail(kClosed, false, &l);
      break;
    case TransferPhase::Received: break;
  }
}

void TransferSession::on_read_error(Lock& l) {
  if (phase_ == TransferPhase::Handshake) fail(kHandshake, false);
  else if (phase_ == TransferPhase::Received) peer_closed_ = true;
  else fail(kClosed, false, &l);
}

// ---- the thread

void TransferSession::run(std::shared_ptr<TransferSession> self, OnePeerListener listener) {
  // Thread names are limited to 15 bytes here.
  ::pthread_setname_np(::pthread_self(), "corvinhall-tran");
  struct EndSignal {
    TransferSession& s;
    // The destructor runs on every return path of run, including the early ones and the one after
    // receive, so wait_thread_end always sees thread_ended_.
    ~EndSignal() {
      std::lock_guard<std::mutex> g(s.end_mu_);
      s.thread_ended_ = true;
      s.end_cv_.notify_all();
    }
  } end_signal{*self};

  // One phone per session: once it is accepted, later attempts are refused by the system.
  UniqueFd conn;
  while (!conn.valid()) {
    {
      Lock l(self->mu_);
      if (self->public_.is_final()) return;
      self->check_limits(l);
      if (self->public_.is_final()) return;
    }
    // An empty result means the wait timed out and the loop checks the limits again; an error
    // fails the session "closed".
    auto accepted = listener.accept_for(static_cast<int>(kAcceptPoll.count()));
    if (!accepted) {
      Lock l(self->mu_);
      self->fail(kClosed, false);
      return;
    }
    if (*accepted) conn = std::move(**accepted);
  }
  (void)set_socket_timeout(conn.get(), SO_RCVTIMEO, kReadTimeout);
  (void)set_socket_timeout(conn.get(), SO_SNDTIMEO, kSendTimeout);
  // The duplicate is the writer that sends go through, while conn stays with this thread for
  // reading; both name the same socket.
  auto dup = duplicate_socket(conn.get());
  if (!dup) {
    Lock l(self->mu_);
    self->fail(kClosed, false);
    return;
  }
  UniqueFd writer = std::move(*dup);
  {
    Lock l(self->mu_);
    // A session ended during accept, for example by cancel, shuts the connection it just accepted
    // and never starts a handshake.
    if (self->public_.is_final()) {
      shutdown_socket(conn.get());
      return;
    }
    self->phase_ = TransferPhase::Handshake;
    self->deadline_ = Clock::now() + self->timeouts_.handshake;
    if (self->pending_writer_) shutdown_close(*self->pending_writer_);
    self->pending_writer_.emplace(std::move(writer));
  }
  self->receive(std::move(conn));
}

void TransferSession::receive(UniqueFd conn) {
  set_connection_fd(conn.get());
  // Each read takes what the socket holds, up to the reader's buffer; its data
  // messages are decrypted in place and written with one call.
  FrameReader reader(kReadBuffer);
  for (;;) {
    {
      Lock l(mu_);
      if (public_.is_final()) break;
      check_limits(l);
      if (public_.is_final()) break;
    }
    auto room = reader.room();
    ssize_t n = receive_some(conn.get(), room.data(), room.size());
    // A read timeout loops back to check the limits. Zero (end of stream) or any other error goes
    // to on_read_error.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    Lock l(mu_);
    if (n <= 0) {
      on_read_error(l);
      // In phase Received the copy stays usable; nothing more can arrive.
      break;
    }
    if (public_.is_final()) break;
    reader.commit(static_cast<std::size_t>(n));
    // One read can hold several frames, and handling stops as soon as one of them ends the
    // session.
    while (auto f = reader.next()) {
      handle_frame(*f, l);
      if (public_.is_final()) break;
    }
    // Data queued by this read's frames reaches the disk once per read rather than once per frame.
    if (public_.is_final() || !write_queued(l)) break;
  }
  {
    std::lock_guard<std::mutex> g(io_mu_);
    // conn_fd_ is cleared under io_mu_ before the descriptor closes, so lock_to_end never shuts a
    // descriptor number that could already be reused.
    conn_fd_ = -1;
    shutdown_socket(conn.get());
    conn.reset();
  }
  // The frames of a large transfer leave freed memory in the heaps.
  give_back_freed_memory_soon();
}

bool TransferSession::write_queued(Lock& l) {
  // Having no file means no offer yet, or a copy already flushed; that counts as success.
  if (!staging_file_) return true;
  if (on_disk(l, [](StagedPayload& f) { return f.write_queued(); })) return true;
  if (public_.is_final()) return false;
  staging_file_.reset();
  // A disk failure fails "failed" and the phone is told.
  fail(kFailed, true);
  return false;
}

void TransferSession::handle_frame(std::span<std::uint8_t> frame, Lock& l) {
  if (phase_ == TransferPhase::Handshake) handle_handshake(frame);
  else handle_message(frame, l);
}

void TransferSession::handle_handshake(ByteView frame) {
  if (!handshake_) {
    fail(kProtocol, true);
    return;
  }
  noise::Responder hs = std::move(*handshake_);
  handshake_.reset();
  auto payload = hs.read_message_1(frame);
  if (!payload) {
    fail(kHandshake, false);
    return;
  }
  // The payload lists the phone's versions. A 2 anywhere selects 2; otherwise 1 is chosen only
  // when it is the first byte. For example, [1,2] gives 2, [1] gives 1, and [3] gives 0.
  std::uint8_t chosen = 0;
  for (std::size_t i = 0; i < payload->size(); ++i)
    if ((*payload)[i] == 2) chosen = 2;
  if (chosen == 0 && !payload->empty() && (*payload)[0] == 1) chosen = 1;
  // The reply carries the chosen version (2 when none fits), followed by a second byte.
  const std::uint8_t reply[2] = {static_cast<std::uint8_t>(chosen == 0 ? 2 : chosen), 1};
  auto message2 = hs.write_message_2(ByteView(reply, 2));
  if (!message2) {
    fail(kHandshake, false);
    return;
  }
  if (!pending_writer_) {
    fail(kClosed, true);
    return;
  }
  UniqueFd writer = std::move(*pending_writer_);
  pending_writer_.reset();
  // Message 2 is sent even when no version matched, so the phone receives the reply before the
  // session fails "version".
  if (auto r = send_frame(writer.get(), *message2, false); !r.empty()) {
    shutdown_close(writer);
    fail(r, true);
    return;
  }
  if (chosen == 0) {
    shutdown_close(writer);
    fail(kVersion, false);
    return;
  }
  protocol_version_ = chosen;
  // The number comes from the handshake hash, which both ends hold, so the user can compare it on
  // both screens.
  number_ = noise::sas_code(hs.handshake_hash());
  auto transport = hs.into_transport();
  if (!transport) {
    shutdown_close(writer);
    fail(kHandshake, false);
    return;
  }
  transport_.emplace(Connection{std::move(*transport), std::move(writer)});
  phase_ = TransferPhase::Confirm;
  deadline_ = Clock::now() + timeouts_.confirm;
  TransferState s;
  s.phase = TransferState::Phase::Confirm;
  s.number = number_;
  set_state(std::move(s));
}

void TransferSession::handle_message(std::span<std::uint8_t> frame, Lock& l) {
  if (!transport_) {
    fail(kClosed, true);
    return;
  }
  // A frame holding no more than the tag cannot carry even the type byte.
  if (frame.size() <= noise::kTagSize) {
    fail(kProtocol, true);
    return;
  }
  const std::size_t size = frame.size() - noise::kTagSize;
  // The frame is decrypted in place; size counts the type byte plus the body.
  if (!transport_->transport.decrypt(frame, frame.data())) {
    fail(kProtocol, true);
    return;
  }
  const auto type = frame[0];
  ByteView body(frame.data() + 1, size - 1);
  // A message other than data can hold a secret (the passphrase) and is wiped
  // once handled; data goes to the payload file as it is.
  const bool data = type == static_cast<std::uint8_t>(MessageType::Data);
  struct Wipe {
    std::uint8_t* p;
    std::size_t n;
    ~Wipe() {
      if (p != nullptr) secure_wipe(p, n);
    }
  } wipe{data ? nullptr : frame.data(), size};
  // Whatever follows the data must find it written.
  if (!data && !write_queued(l)) return;

  // After the copy is complete, only Cancel or Failed from the phone matter, and they only mark it
  // closed; every other message is ignored.
  if (phase_ == TransferPhase::Received) {
    if (type == static_cast<std::uint8_t>(MessageType::Cancel) ||
        type == static_cast<std::uint8_t>(MessageType::Failed))
      peer_closed_ = true;
    return;
  }
  Reason reason;
  switch (static_cast<MessageType>(type)) {
    case MessageType::Confirm:
      // The phone's confirmation is recorded in any phase. If this side already confirmed, the
      // state moves to Preparing; otherwise confirm() will do that.
      peer_confirmed_ = true;
      if (phase_ == TransferPhase::ConfirmedHere) {
        TransferState s;
        s.phase = TransferState::Phase::Preparing;
        set_state(std::move(s));
      }
      return;
    case MessageType::Cancel: fail(kCancelled, false); return;
    case MessageType::Failed: fail(kFailed, false); return;
    case MessageType::Offer:
      reason =
          phase_ == TransferPhase::ConfirmedHere && confirmed_here_ && peer_confirmed_ ? on_offer(body) : kProtocol;
      break;
    case MessageType::Key:
      // The key is accepted only right after the offer and must be at least 16 bytes of valid
      // UTF-8; it moves the session to Receiving.
      if (phase_ == TransferPhase::Accepted && body.size() >= 16) {
        if (!utf8_valid(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) {
          reason = kProtocol;
          break;
        }
        passphrase_.emplace(std::string(reinterpret_cast<const char*>(body.data()), body.size()));
        phase_ = TransferPhase::Receiving;
        activity_ = Clock::now();
        return;
      }
      reason = kProtocol;
      break;
    case MessageType::Data: reason = phase_ == TransferPhase::Receiving ? on_chunk(body, l) : kProtocol; break;
    case MessageType::End: reason = phase_ == TransferPhase::Receiving ? on_end(body, l) : kProtocol; break;
    default: reason = kProtocol; break;
  }
  // A failure from an offer, key, data or end message tells the phone. The lock is passed so a
  // "closed" failure can still keep resumable data.
  if (!reason.empty()) fail(reason, true, &l);
}

TransferSession::Reason TransferSession::on_offer(ByteView body) {
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return kProtocol;
  auto vault = j.find("vaultId");
  auto bytes = j.find("bytes");
  if (vault == j.end() || !vault->is_string() || vault->get_ref<const std::string&>().empty()) return kProtocol;
  if (bytes == j.end() || !bytes->is_number_unsigned()) return kProtocol;
  const std::uint64_t total = bytes->get<std::uint64_t>();
  // The offered size must be between 1 and 2^53 - 1 bytes.
  if (total < 1 || total > kMaxOfferBytes) return kProtocol;
  Offer offer{vault->get<std::string>(), "", total};
  if (protocol_version_ >= 2) {
    auto copy = j.find("copyId");
    if (copy == j.end() || !copy->is_string()) return kProtocol;
    const auto& id = copy->get_ref<const std::string&>();
    if (id.size() < 16 || id.size() > 64 || !is_id_text(id)) return kProtocol;
    offer.copy_id = id;
  }
  std::uint64_t offset = resume_offset(staging_dir_, offer, now_ms());
  phase_ = TransferPhase::Accepted;
  // An offset outside 1..total restarts from zero. Example: total 100 MiB with 40 MiB already
  // staged sends Accept {"from": 41943040}, progress starts at 40 MiB, and resumed is true.
  if (offset < 1 || offset > total) offset = 0;
  received_bytes_ = offset;
  auto file = StagedPayload::open(staging_dir_, offer, offset, now_ms(), payload_writer_);
  if (!file) return kFailed;
  staging_file_.emplace(std::move(*file));
  staging_opened_ = true;
  resumed_ = offset != 0;
  auto restarted = j.find("restarted");
  restarted_ = restarted != j.end() && restarted->is_boolean() && restarted->get<bool>();
  offer_ = std::move(offer);
  activity_ = Clock::now();
  TransferState s;
  s.phase = TransferState::Phase::Transferring;
  s.done = offset;
  s.total = total;
  s.resumed = resumed_;
  s.restarted = restarted_;
  set_state(std::move(s));
  if (protocol_version_ >= 2) {
    Json a = Json::object();
    a["from"] = offset;
    return send_json(MessageType::Accept, a);
  }
  return send_message(MessageType::Accept, {});
}

TransferSession::Reason TransferSession::on_chunk(ByteView body, Lock& l) {
  if (!offer_) return kProtocol;
  // The count is updated before queueing, so overflow is refused first: an offer of 10 bytes with
  // 8 received and a 4-byte chunk reaches 12 and fails "protocol".
  received_bytes_ += body.size();
  if (received_bytes_ > offer_->bytes) return kProtocol;
  if (!staging_file_) return kFailed;
  staging_file_->queue(body);
  const auto now = Clock::now();
  activity_ = now;
  if (!public_.is_final()) {
    public_.phase = TransferState::Phase::Transferring;
    public_.done = received_bytes_;
    public_.total = offer_->bytes;
    public_.resumed = resumed_;
    public_.restarted = restarted_;
    publish();
    // An event is sent at most every 250 ms, and always for the final byte so the page sees 100%.
    if (now - last_emit_ >= kEmitEvery || received_bytes_ == offer_->bytes) {
      last_emit_ = now;
      if (notifier_) notifier_(public_);
    }
  }
  if (protocol_version_ >= 2) {
    since_ack_ += body.size();
    if (since_ack_ >= kAckEvery) {
      since_ack_ = 0;
      // An acknowledgement counts written bytes.
      if (!write_queued(l)) return kNone;
      Json a = Json::object();
      a["at"] = received_bytes_;
      return send_json(MessageType::Ack, a);
    }
  }
  return {};
}

TransferSession::Reason TransferSession::on_end(ByteView body, Lock& l) {
  if (!offer_) return kProtocol;
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return kProtocol;
  bool matches = false;
  if (j.is_object()) {
    auto b = j.find("bytes");
    matches = b != j.end() && b->is_number_unsigned() && b->get<std::uint64_t>() == offer_->bytes;
  }
  // End must name the offered size, every byte must have arrived and the key must be held;
  // anything else fails "failed".
  if (!matches || received_bytes_ != offer_->bytes || !passphrase_) return kFailed;
  if (!staging_file_) return kFailed;
  // A large copy can take seconds to reach the disk; a lock meanwhile must wait, not cut.
  copy_complete_ = true;
  // Unlike fail's flush_data, this uses flush, and it runs with mu_ released.
  const bool flushed = on_disk(l, [](StagedPayload& f) { return f.write_queued() && f.flush(); });
  // If a command ended the session during the flush, that ending stands and nothing more is
  // reported.
  if (public_.is_final()) return kNone;
  staging_file_.reset();
  if (!flushed) return kFailed;
  phase_ = TransferPhase::Received;
  // A received copy has no deadline; it waits for the page to finish it.
  deadline_.reset();
  TransferState s;
  s.phase = TransferState::Phase::Received;
  set_state(std::move(s));
  return {};
}

}  // namespace corvinhall::phone
