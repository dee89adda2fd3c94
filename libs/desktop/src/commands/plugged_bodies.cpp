#include "quorvane/desktop/commands/plugged_bodies.hpp"

#include "quorvane/desktop/clipboard/clipboard_image.hpp"
#include "quorvane/desktop/composer/composer_commands.hpp"
#include "quorvane/desktop/machine/machine_commands.hpp"
#include "quorvane/desktop/pixels/pixel_commands.hpp"
#include "quorvane/desktop/recorder/recorder_commands.hpp"

namespace quorvane::desktop {

void plug_native_bodies(CommandBodies& bodies) {
    pixels::plug_pixel_commands(bodies);
    machine::plug_machine_commands(bodies);
    screen_recorder::plug_recorder_commands(bodies);
    clipboard_image::plug_clipboard_commands(bodies);
    composer::plug_composer_commands(bodies);
}

}  // namespace quorvane::desktop
