#pragma once

// The verbs of brelk-tov-json that keep files of their own. Each takes the
// arguments after the verb and returns the exit code: 0 done, 1 the input
// failed (the message on standard error), 2 wrong use.

#include <span>
#include <string>
#include <string_view>

namespace brelk::desktop::probe {

using Arguments = std::span<const std::string_view>;

// Prints the usage text on standard error; returns 2.
int usage();
// All of standard input.
std::string read_input();

// policy_verbs.cpp
int policy_check_verb(Arguments args);
int default_policy_verb(Arguments args);
int schedule_verb(Arguments args);

// verbs_session.cpp
int attachment_mime_verb(Arguments args);
int attachment_fits_verb(Arguments args);
int legacy_notice_verb(Arguments args);

// command_channel_verbs.cpp
int reply_verb(Arguments args);
int stop_status_verb(Arguments args);

// provider_verbs.cpp
int model_filter_verb(Arguments args);
int prompt_identity_verb(Arguments args);

}  // namespace brelk::desktop::probe
