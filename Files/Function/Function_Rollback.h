// The rollback built-ins and read-only variables: game code configures a rollback game, creates
// it (a single-player game or a local sync test), reads its players' inputs and information, and
// leaves it.
#pragma once

void Function_Rollback_Register();
