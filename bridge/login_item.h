#pragma once
/* The native bridge: the login item and the review prompt, with the C calling
 * convention.
 *
 * The login item is an XDG autostart entry of our own,
 * $XDG_CONFIG_HOME/autostart/<bundle id>.desktop (see bridge/autostart.h).
 * Status codes: 0 no entry, 1 our entry and switched on, 2 an entry switched
 * off by the user (Hidden=true or X-GNOME-Autostart-enabled=false), 3 an
 * entry whose program no longer exists, -2 an entry that cannot be read.
 * No system here is too old, so -1 is never answered. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The login item's status code. */
int32_t drawlyne_login_item_status(void);

/* Registers (on non-zero) or unregisters this program, then answers the status
 * code as drawlyne_login_item_status does. A failure is not returned: it is
 * written to standard error as "login item: " and the reason, and shows in
 * the status that follows. */
int32_t drawlyne_login_item_set(int32_t on);

/* Asks for a store review. No store serves this build: nothing is asked and 0
 * is answered, as always. */
int32_t drawlyne_mac_request_review(void);

#ifdef __cplusplus
}
#endif
