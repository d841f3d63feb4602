// The path resource built-ins: queries, creation and copies, point edits and transforms.
#pragma once

void Function_Path_Register();
