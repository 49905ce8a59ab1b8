// The one-second pauses between transport retries (and the daemon's bind
// retries) go through one replaceable hook, so tests need not wait for them.
#pragma once

// Pauses the calling thread for the given number of whole seconds, through the
// hook when one is set, else really.
void PQT_pause(int seconds);

// Replaces the pause (nullptr restores the real one). Every retry count stays
// as it is; only the waiting changes.
void PQT_set_sleep_hook(void (*hook)(int seconds));
