// The surface built-ins.
#pragma once

void Function_Surface_Register();
