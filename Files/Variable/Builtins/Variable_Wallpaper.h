// The live wallpaper's built-in variables: wallpaper_config and wallpaper_subscription_data.
#pragma once

void Wallpaper_RegisterVariables();
