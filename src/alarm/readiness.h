#pragma once
// Whether an alarm raised now would reach the owner: a photo can be saved, the camera can be used,
// the e-mail is set up, the session can be locked, input can be watched, the lid and the power
// supply are reported. Found without taking a photo, sending mail or locking; every probe has a
// short limit, so the whole check takes about two seconds at most.
#include <chrono>
#include <cstddef>

#include "platform/platform.h"
#include "settings/config.h"
#include "support/json.h"

namespace lidward {

inline constexpr size_t kShortPassword = 6;

// How old the camera's answer may be: the page's check asks again after a minute; an arming takes
// the last answer whatever its age, so that it waits for Python only when it has none at all
// (the page asks as it loads).
enum class CameraAnswer { Recent, Last };

// {"ok": no item is "warning" or "failed", "items": [{"id", "state": "ok"|"warning"|"off"|"failed",
// "text", "detail"?}]} with the ids photo_folder, camera, email, lock, input, lid, power, password
// in this order, then screenshot where the screen port has something to say of it (Wayland).
// "failed": the last real attempt (a lock, an e-mail) failed, from the away record. password: a
// warning when there is none or it is shorter than kShortPassword characters.
Json check_readiness(const GuardConfig& config, const Platform& platform,
                     CameraAnswer wanted = CameraAnswer::Recent);

// The camera's answer is kept for a minute (starting Python with OpenCV is slow); tests forget it,
// or make it older.
void forget_camera_probe();
void age_camera_probe(std::chrono::seconds by);

}  // namespace lidward
