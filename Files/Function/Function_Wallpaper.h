// The live wallpaper's built-in functions: wallpaper_set_config and wallpaper_set_subscriptions.
#pragma once

void Wallpaper_RegisterFunctions();
