// The object built-ins: queries and settings of object definitions.
#pragma once

void Function_Object_Register();
