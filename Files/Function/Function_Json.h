// The JSON built-ins and load_csv.
#pragma once

void Function_Json_Register();
