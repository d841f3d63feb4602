// Built-ins that draw sprites and ask about and change sprites and tilesets.
#pragma once

void Function_Sprite_Register();
// The sprite families, registered by Function_Sprite_Register.
void Function_SpriteDraw_Register();
void Function_SpriteQuery_Register();
void Function_SpriteCreate_Register();
void Function_Skeleton_Register();
// Texture groups and texture streaming (sprite_prefetch, texturegroup_load...).
void Function_TextureGroup_Register();
