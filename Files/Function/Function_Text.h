// Built-ins that draw and measure text and set its font and alignment.
#pragma once

void Function_Text_Register();
