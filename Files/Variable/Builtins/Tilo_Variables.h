// The built-in variables that tell game code about its host: os_type, os_device, os_version,
// os_browser, browser_width and browser_height.
#pragma once

void Tilo_Variables_Register();
