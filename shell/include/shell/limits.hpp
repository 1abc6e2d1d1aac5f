#pragma once
// Every bound a page meets, in one place: what one call may carry, and what
// all pages together may make and keep. A bound per web view would be
// multiplied by every web view a page adds, so most are the program's.
// docs/page-api.md lists them in its table of bounds; k_page_bounds below is
// that table as data, and a test holds the two together.

#include <array>
#include <cstdint>
#include <string_view>

namespace shell {

// ---- one call -------------------------------------------------------------
// Parsing holds the main loop some 50 ns a byte of string and up to a
// microsecond a value (objects are the dearest): a call at these bounds holds
// it for up to about a second, and its tree takes about 150 MiB.

// The most JSON text one call's arguments may take; for a byte payload, its
// base64 text.
inline constexpr std::uint64_t k_max_call_bytes = 16 * 1024 * 1024;
// The most its command name may take, as JSON text between its quotes.
inline constexpr std::uint64_t k_max_command_name_bytes = 1024;
// How deep arguments may nest; the argument object itself is the first level.
inline constexpr std::uint64_t k_max_argument_depth = 512;
// How many values arguments may hold (array elements and object members).
inline constexpr std::uint64_t k_max_argument_values = 1024 * 1024;
// How many calls of one web view may be open, sent and not yet answered.
inline constexpr std::uint64_t k_max_calls_in_flight = 256;
// What the calls waiting to be read keep, all web views together, in bytes
// of the messages that carry them: a large call is read beside the main
// loop, and the calls its web view sends meanwhile wait behind it.
inline constexpr std::uint64_t k_max_waiting_call_bytes = std::uint64_t{256} << 20;

// ---- events ---------------------------------------------------------------
// Listeners registered at once, all web views together: each costs memory and
// a place in every emit of its event.
inline constexpr std::uint64_t k_max_listeners = 10000;
// The most one emit delivers: its payload's JSON text once for each web view
// that listens. Each of them copies it, reads it as a script and parses it.
inline constexpr std::uint64_t k_max_event_delivery_bytes = 64 * 1024 * 1024;
// What the events pages emitted and not yet handed to every web view keep,
// all web views together, counted as k_max_event_delivery_bytes counts: a
// large event reaches its web views over several turns of the main loop.
inline constexpr std::uint64_t k_max_waiting_event_bytes = std::uint64_t{256} << 20;

// ---- the asset scheme -----------------------------------------------------
// Larger files are refused.
inline constexpr std::uint64_t k_max_asset_bytes = std::uint64_t{256} << 20;

// ---- images ---------------------------------------------------------------
// The largest image the shell keeps, in pixels (256 MiB of RGBA).
inline constexpr std::uint64_t k_max_image_pixels = 64ull * 1024 * 1024;
// What the images of all web views hold together, kept or being decoded
// (512 MiB of RGBA).
inline constexpr std::uint64_t k_image_budget_pixels = 128ull * 1024 * 1024;
// The largest image whose pixels `rgba` answers: its list of numbers, at most
// four bytes of text a byte and four bytes a pixel, takes no more than the
// largest call, and holds the main loop about as long.
inline constexpr std::uint64_t k_max_rgba_answer_pixels = k_max_call_bytes / 16;
// The largest image file `from_path` reads.
inline constexpr std::uint64_t k_max_image_file_bytes = 256ull * 1024 * 1024;
// A progressive JPEG is drawn anew for each of its scans as it arrives, and a
// scan may take a few bytes: its pixels times its scans stay within this.
inline constexpr std::uint64_t k_max_decoded_pixels = 16 * k_max_image_pixels;

// ---- windows and web views ------------------------------------------------
// Each window or added web view costs the toolkit's and the engine's memory:
// pages may keep this many open at once, windows and added web views together.
inline constexpr std::uint64_t k_max_page_made_views = 32;
// The memory, in MiB, the web engine process that every window and web view
// pages make shares may keep before the engine ends it. The main window's
// pages run in a process of their own, without this limit.
inline constexpr std::uint64_t k_max_web_process_mib = 1024;
// A side of a window icon page script gives, in pixels.
inline constexpr std::uint64_t k_max_window_icon_side = 4096;
// Sizes and positions in window options (logical pixels) end up as X11's
// 16-bit coordinates: a larger value could only wrap around or ask for an
// absurd surface.
inline constexpr std::uint64_t k_max_window_option_size = 32767;
// The same for a web view's position and size, in physical pixels, at the
// largest scale a monitor may have.
inline constexpr std::uint64_t k_max_webview_geometry = k_max_window_option_size * 8;

// ---- menus ----------------------------------------------------------------
// Every walk over a menu is a loop, and these keep each menu's depth, its
// widgets and the number of objects bounded.
inline constexpr std::uint64_t k_max_menu_depth = 64;        // submenus inside one another
inline constexpr std::uint64_t k_max_menu_objects = 200000;  // menus and items alive at once
// The item widgets of every menu bar and context menu shown, all windows
// together: the toolkit takes some 40 microseconds to make or take down each
// in a bar, twice that in a context menu it lays out at once, so this keeps
// any one call, and all shown menus, well within a second of the loop.
inline constexpr std::uint64_t k_max_menu_widgets = 5000;
// Items in one menu, its submenus' included: what one menu bar or context
// menu shows, so a menu that exists can be shown.
inline constexpr std::uint64_t k_max_menu_items = k_max_menu_widgets;
// Accelerators in one menu bar: the toolkit's shortcut group takes time in
// its size for each one added or removed.
inline constexpr std::uint64_t k_max_menu_shortcuts = 1000;

// ---- downloads the web engine starts ---------------------------------------
// How many run at once; the program refuses the rest.
inline constexpr std::uint64_t k_max_engine_downloads = 4;
// The free space a download leaves its file system: a twentieth of the file
// system's size, at most this.
inline constexpr std::uint64_t k_max_engine_download_floor = 256ull << 20;
// The name a download is saved under, in bytes, and the extension kept when
// a longer name is cut; and how many free names "name (n).ext" are tried.
inline constexpr std::uint64_t k_max_download_name_bytes = 200;
inline constexpr std::uint64_t k_max_download_extension_bytes = 20;
inline constexpr std::uint64_t k_max_download_name_choices = 10000;

// ---- native commands -------------------------------------------------------
// What run_command keeps of each output stream of one call; more is answered
// as the system's out-of-memory error rather than risking the program.
inline constexpr std::uint64_t k_max_command_output_bytes = std::uint64_t{256} << 20;
// What the run_command calls not yet answered keep of their output together,
// both streams counted: as much as one stream of one call may keep.
inline constexpr std::uint64_t k_command_output_budget_bytes = k_max_command_output_bytes;
// The share of the descriptors the process may open that the commands and
// downloads running at once may hold together, in per cent: the rest stays
// for the rest of the program (the web engine above all), answers included.
inline constexpr std::uint64_t k_command_descriptor_percent = 50;
// Redirects one download follows; the next one fails it.
inline constexpr std::uint64_t k_max_download_redirects = 9;

// The table of bounds in docs/page-api.md, row by row: what is bounded, as
// the page's developer reads it, and the most it may be.
struct PageBound {
  std::string_view what;
  std::uint64_t at_most;
};
inline constexpr std::array k_page_bounds{
    PageBound{"bytes of JSON text of one call's arguments", k_max_call_bytes},
    PageBound{"bytes of one call's command name", k_max_command_name_bytes},
    PageBound{"levels one call's arguments nest", k_max_argument_depth},
    PageBound{"values in one call's arguments", k_max_argument_values},
    PageBound{"calls one web view has open", k_max_calls_in_flight},
    PageBound{"bytes of calls waiting to be read, all web views together",
              k_max_waiting_call_bytes},
    PageBound{"event listeners, all web views together", k_max_listeners},
    PageBound{"bytes one emit delivers, all listening web views together",
              k_max_event_delivery_bytes},
    PageBound{"bytes of emitted events waiting to be delivered, all web views together",
              k_max_waiting_event_bytes},
    PageBound{"bytes of a file the asset scheme serves", k_max_asset_bytes},
    PageBound{"pixels of one image", k_max_image_pixels},
    PageBound{"pixels of all images, all web views together", k_image_budget_pixels},
    PageBound{"pixels of an image `rgba` answers", k_max_rgba_answer_pixels},
    PageBound{"bytes of an image file `from_path` reads", k_max_image_file_bytes},
    PageBound{"pixels a progressive JPEG decodes, its scans counted", k_max_decoded_pixels},
    PageBound{"windows and web views pages keep open", k_max_page_made_views},
    PageBound{"MiB of memory of the web process pages' windows and web views share",
              k_max_web_process_mib},
    PageBound{"pixels of a side of a window icon", k_max_window_icon_side},
    PageBound{"logical pixels of a size or position in window options", k_max_window_option_size},
    PageBound{"physical pixels of a web view's position or size", k_max_webview_geometry},
    PageBound{"submenus inside one another", k_max_menu_depth},
    PageBound{"items in one menu, its submenus' included", k_max_menu_items},
    PageBound{"menu items shown, all windows together", k_max_menu_widgets},
    PageBound{"menus and items that exist, all pages together", k_max_menu_objects},
    PageBound{"accelerators in one menu bar", k_max_menu_shortcuts},
    PageBound{"downloads the web engine runs at once", k_max_engine_downloads},
    PageBound{"bytes of free space an engine download leaves", k_max_engine_download_floor},
    PageBound{"bytes of the name an engine download is saved under", k_max_download_name_bytes},
    PageBound{"free names tried for an engine download", k_max_download_name_choices},
    PageBound{"bytes of output one `run_command` keeps of either stream",
              k_max_command_output_bytes},
    PageBound{"bytes of output the `run_command` calls not yet answered keep together",
              k_command_output_budget_bytes},
    PageBound{"per cent of the program's descriptors running commands and downloads hold",
              k_command_descriptor_percent},
    PageBound{"redirects one `download_file` follows", k_max_download_redirects},
};

}  // namespace shell
