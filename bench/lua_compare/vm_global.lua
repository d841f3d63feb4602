-- A global variable and a member of the running object, read and written in a loop.
local rounds = 5000000
local instance = {}
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local self = instance
  g = 0.0
  self.hp = 0.0
  for _ = 1, rounds do
    g = g + 1
    self.hp = self.hp + g
  end
  return self.hp
end)
