// The zip built-ins.
#pragma once

void Function_Zip_Register();
