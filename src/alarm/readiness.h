#pragma once
// Whether an alarm raised now would reach the owner: a photo can be saved, the camera can be used,
// the e-mail is set up, the session can be locked, input can be watched, the lid and the power
// supply are reported. Found without taking a photo, sending mail or locking; every probe has a
// short limit, so the whole check takes about two seconds at most.
#include <cstddef>

#include "platform/platform.h"
#include "settings/config.h"
#include "support/json.h"

namespace lidward {

inline constexpr size_t kShortPassword = 6;

// {"ok": no item is "warning" or "failed", "items": [{"id", "state": "ok"|"warning"|"off"|"failed",
// "text", "detail"?}]} with the ids photo_folder, camera, email, lock, input, lid, power, password
// in this order, then screenshot where the screen port has something to say of it (Wayland).
// "failed": the last real attempt (a lock, an e-mail) failed, from the away record. password: a
// warning when there is none or it is shorter than kShortPassword characters.
Json check_readiness(const GuardConfig& config, const Platform& platform);

// The camera's answer is kept for a minute (starting Python with OpenCV is slow); tests forget it.
void forget_camera_probe();

}  // namespace lidward
