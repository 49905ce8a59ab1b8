// Who may do what with the queue daemon: the right each request needs, who
// counts as an operator, where output may be written, which files a
// submitter may hand in directly, and the statuses of a refusal (which the
// tools put in words).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class OsSyncBatch;

#include "shar/pq_protocol.h"
#include "shar/pqt_peer.h"

// The right that a request code needs, from the request table (codes
// without a request: Anyone; they are answered as unknown anyway).
[[nodiscard]] PqdRight pqd_request_right(int code);

// Statuses of a refused request.
inline constexpr int PQD_NOT_ALLOWED = -403;         // the caller lacks the right
inline constexpr int PQD_OUTDIR_NOT_ALLOWED = -410;  // an output directory outside the allowed roots
inline constexpr int PQD_FILE_NOT_ALLOWED = -411;    // a file a submitter may not hand in

// Words for a refusal status ("not allowed: ..."), or nullptr for any other
// status.
[[nodiscard]] const char* pqd_refusal_text(int status);

// Whether a local user is an operator: root, the daemon's own user
// (daemon_uid), or a member of admin_group (primary or supplementary).
[[nodiscard]] bool pqd_user_is_operator(uid_t uid, uid_t daemon_uid, const std::string& admin_group);

// The group whose members are operators: KORD_PLOT_ADMIN_GROUP, default
// "lpadmin".
[[nodiscard]] std::string pqd_admin_group();

// The directories under which output may be written: the comma-separated
// list of KORD_PLOT_OUTPUT_ROOTS when it names any, else the "out" folder of
// the queue directory; each in canonical form (OS_canonical_path).
[[nodiscard]] std::vector<std::string> pqd_output_roots(const std::string& queue_dir);

// Whether an output directory lies under one of the roots (or is one): its
// canonical form, with the symbolic links of its existing part resolved, is
// compared word by word. An empty directory (the despooler's working
// directory) is not under any root.
[[nodiscard]] bool pqd_outdir_allowed(std::string_view dir, std::span<const std::string> roots);

// Whether a submitter of user uid may hand in the file name of the queue
// directory directly (log-on of kind 1 with a file name): a plain file that
// the user owns, not a symbolic link, not a job or build file
// ("<digits>_<digits>.plt" or ".bld") and not one of the daemon's own files
// ("plot.*", system logs, the despooler log named despooler_log). Returns 0,
// PQD_FILE_NOT_ALLOWED, or CFI_INVALID_NAME (-5) for a name with a separator
// or "..".
[[nodiscard]] int pqd_direct_file_allowed(const std::string& queue_dir, std::string_view name, uid_t uid,
                                          std::string_view despooler_log);

// Who a connection's caller is, as the daemon decides rights by it; fixed at
// accept.
struct PqdCaller {
  bool known = false;          // a local user the kernel named
  uid_t uid = static_cast<uid_t>(-1);  // that user; -1 when not known
  bool is_operator = false;    // may do what needs PqdRight::Operator
  std::string name;            // for logs and owner records: the login name, or "@<address>" for a remote peer
};

// The caller behind a peer: a local peer is an operator when
// pqd_user_is_operator says so; a remote peer (no known user) only when its
// allow-list entry makes it one (remote_operator).
[[nodiscard]] PqdCaller pqd_caller_of(const PqtPeer& peer, bool remote_operator, uid_t daemon_uid,
                                      const std::string& admin_group);

// Whether the caller may do what a right asks: Anyone always; Operator only
// an operator; OwnJob an operator, or a known user for a job whose recorded
// owner is that user (owner -1: no known owner, operators only). Despooler
// rights are the connection's, not the caller's: always false here.
[[nodiscard]] bool pqd_caller_may(const PqdCaller& caller, PqdRight right, uid_t job_owner);

// Whether the peer is the process pid itself (the despooler the daemon
// started): over the local socket by its credentials, over loopback TCP by
// the process holding the caller's socket.
[[nodiscard]] bool pqd_peer_is_process(const PqtPeer& peer, pid_t pid);

// Job owner records: a small file beside each job file ("<job file>.owner",
// one line "<uid> <name>", mode 0640), so that the owner survives a restart
// without a change to the job file's header. Each returns 0, or -1 when the
// record cannot be written, moved or removed (it stays as it was); a missing
// or unreadable record reads as no owner (uid -1, name empty, status 0).
// With later, the written record is made durable by later's sync (with the
// job file's own name, at the end of the request) instead of at once.
[[nodiscard]] int pqd_owner_write(std::string_view job_path, const PqdCaller& owner, OsSyncBatch* later = nullptr);
[[nodiscard]] int pqd_owner_read(std::string_view job_path, uid_t& uid, std::string& name);
[[nodiscard]] int pqd_owner_move(std::string_view from_job_path, std::string_view to_job_path);
[[nodiscard]] int pqd_owner_remove(std::string_view job_path);
