#pragma once

// Large byte answers of the bridge's byte path, handed to the page through shared memory.
//
// WebKit reads a custom-scheme answer 8 KiB at a time and sends every piece to the web process as a
// message of its own, each through a fresh shared-memory mapping on both sides: a 25 MiB PDF costs
// over three thousand of them. Instead, the shell writes the answer once into a sealed memory file and
// sends its descriptor to the page's web process, where our web process extension copies it into a
// typed array of the page and hands it to the bridge script; the byte-path answer itself then only
// names the hand-over. A page whose web process has no extension never asks for this and gets the
// bytes in the answer's body as before.
//
// The names here are shared by the shell, the bridge script and the extension (which is built apart,
// as a module WebKit loads into its web processes, and includes nothing else of ours).

#include <string_view>

namespace corvella::platform::shared_bytes {

// The extension's folder, next to the program's executable, and its file.
inline constexpr std::string_view kExtensionFolder = "web-extensions";
inline constexpr std::string_view kExtensionFile = "libcorvella_web_extension.so";

// The page asks for a hand-over with this request header and value (only when the extension said it
// is there, through kPresentFlag).
inline constexpr std::string_view kReplyHeader = "x-corvella-reply";
inline constexpr std::string_view kReplyValue = "shared-memory";

// The byte-path answer of a hand-over: this content type and the JSON text {"sharedBytes": <id>}.
inline constexpr std::string_view kAnswerType = "application/x-corvella-shared-bytes";

// The message to the web process: parameters (id, size) as GVariant "(tt)", one descriptor.
inline constexpr const char* kMessageName = "corvella-shared-bytes";
inline constexpr const char* kMessageFormat = "(tt)";

// On the page: the extension sets kPresentFlag (true) on the top frame's window; the bridge script
// defines kDeliver(id, Uint8Array), which the extension calls with the copied bytes.
inline constexpr const char* kPresentFlag = "__CORVELLA_SHARED_MEMORY__";
inline constexpr const char* kDeliver = "__CORVELLA_SHARED_BYTES__";

} // namespace corvella::platform::shared_bytes
