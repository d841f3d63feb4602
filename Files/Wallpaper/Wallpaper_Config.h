// The game-facing half of the live wallpaper: the game describes its settings with
// wallpaper_set_config, and the runner keeps the struct of current values (wallpaper_config),
// the texts it sends to the wallpaper host, the host's latest subscription data
// (wallpaper_subscription_data) and the names the game subscribed to. The host's messages reach
// it through the link (NetworkManager), which start-up makes in wallpaper mode and hands here;
// without a link nothing is sent and subscriptions are not taken.
//
// Errors in what game code passes are run-time errors of the game; errors in what the host sends
// are logged, since the host is another program. Main thread only.
#pragma once

#include <cstdint>

struct RValue;
class NetworkManager;
class WallpaperHostMessages;

// Other event subtypes: the config changed; subscription data arrived.
constexpr int32_t kEventOther_WallpaperConfig = 79;
constexpr int32_t kEventOther_WallpaperSubscriptionData = 81;

// Wallpaper mode's link (null outside wallpaper mode). The caller keeps it alive while set.
void Wallpaper_SetLink(NetworkManager* link);
NetworkManager* Wallpaper_Link();
// What the link calls when the host's messages arrive.
WallpaperHostMessages* Wallpaper_HostMessages();

// wallpaper_set_config: builds the config from the definition array, keeps the texts, performs
// Other 79 and, in wallpaper mode, sends the definition and the config.
void Wallpaper_SetConfig(const RValue& definition);
// wallpaper_set_subscriptions: in wallpaper mode, keeps the names, empties the subscription data
// and sends the names.
void Wallpaper_SetSubscriptions(const RValue& names);

// The current config struct and the host's latest data; false (out untouched) while there is none.
bool Wallpaper_GetConfig(RValue* out);
bool Wallpaper_GetSubscriptionData(RValue* out);

// The link's routines (the host's messages, and what they send back).
void Wallpaper_ApplyConfigUpdate(const RValue& value);
void Wallpaper_ApplyConfigText(const char* text);
void Wallpaper_ResetConfig();
void Wallpaper_ApplySubscriptionData(const RValue& value);
void Wallpaper_SendDefinition();
void Wallpaper_SendConfig();
void Wallpaper_SendSubscriptions();
