// The tray program's private window messages (WM_APP + n), shared by the windows that receive
// them and the threads that post them. Each payload is a heap record in lParam that the
// receiver deletes (the sender, when posting fails).
#pragma once

namespace tsn {

inline constexpr unsigned kAppMessageBase = 0x8000;  // WM_APP

inline constexpr unsigned kMsgTrayIcon = kAppMessageBase + 100;       // tray window
inline constexpr unsigned kMsgMountEnded = kAppMessageBase + 101;     // main window, no payload
inline constexpr unsigned kMsgMountEvent = kAppMessageBase + 102;     // main window
inline constexpr unsigned kMsgTaskResult = kAppMessageBase + 103;     // main window
inline constexpr unsigned kMsgMigrateProgress = kAppMessageBase + 104;  // migration dialog
inline constexpr unsigned kMsgDownloadProgress = kAppMessageBase + 105; // download dialog
inline constexpr unsigned kMsgUpdateCheck = kAppMessageBase + 106;    // main window

// The main window hands these to its host; WM_COMMAND identifiers from this one up too.
inline constexpr bool MainForwardsMessage(unsigned msg) {
  return msg == kMsgMountEnded || msg == kMsgMountEvent || msg == kMsgTaskResult ||
         msg == kMsgUpdateCheck;
}
inline constexpr unsigned kFirstHostCommandId = 40000;

}  // namespace tsn
