// The timeline resource built-ins.
#pragma once

void Function_Timeline_Register();
