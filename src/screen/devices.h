// The "Sound devices" box: ALSA's capture and playback devices listed, the
// ones in use marked, a choice taken for the next recording and the next
// sound played, and kept in the settings.
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

#include "platform/alsa_devices.h"

// The command of the File menu's "Sound devices..." and of the capture
// window's button: runs the box; OK applies the two lists' choices (each
// as choose_input_device and choose_output_device do, an alert for one
// that cannot be opened), Cancel and Esc change nothing. Always D_O_K.
int sound_devices(void);

// Makes name the device that the next Start records from and keeps it in
// the settings. A device that cannot record leaves the one in use and
// returns why; "" on success (and when it is the one in use already).
std::string choose_input_device(const std::string& name);

// Makes name the device that the next Play and the test tone sound on:
// the sound output is opened anew on it as when it was lost (views that
// play go on there). A device that cannot play, or a sound that cannot be
// opened on it, leaves the one in use and returns why; "" on success.
std::string choose_output_device(const std::string& name);

// The box's list for a direction: "default" first (even when ALSA gives no
// hint of it), then the hints in ALSA's order, each name once, and the
// device in use at the end when ALSA does not list it.
std::vector<DEVICEHINT> device_list(const std::vector<DEVICEHINT>& hints, const std::string& in_use);

// Where the box's lists take ALSA's hints from (alsa_device_hints, unless a
// test gives hints of its own). Called once for each list as the box opens.
extern std::vector<DEVICEHINT> (*device_hints)(bool capture);

// A line of the list: "* " before the device in use, two spaces before the
// others, then the name and its description.
std::string device_line(const DEVICEHINT& h, bool in_use);

// The box's rows, for the tests.
enum devices_row {
   DEV_FRAME, DEV_TITLE, DEV_INPUT_LABEL, DEV_INPUT_LIST, DEV_OUTPUT_LABEL, DEV_OUTPUT_LIST,
   DEV_OK, DEV_CANCEL, DEV_END,
   DEV_ROWS
};
extern DIALOG devices_dialog[DEV_ROWS];
