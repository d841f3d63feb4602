// The shader and texture-stage built-ins.
#pragma once

void Function_Shader_Register();
