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

// The right a request needs.
enum class PqdRight {
  Anyone,     // every logged-on caller: log-on and off, lists, status text, builds of its own
  OwnJob,     // the caller's own job; another user's job needs an operator
  Operator,   // changes queues, despoolers or the daemon itself
  Despooler,  // only a queue's own despooler connection
};

// The right that a request code needs (codes without a request: Anyone;
// they are answered as unknown anyway).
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
