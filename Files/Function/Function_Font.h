// Built-ins that add, delete and ask about fonts.
#pragma once

void Function_Font_Register();
