-- A global variable and a member of the running object, read and written in a loop.
local instance = {}
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(5000000, function(n)
  local self = instance
  g = 0
  self.hp = 0
  for _ = 1, n do
    g = g + 1
    self.hp = self.hp + g
  end
  return self.hp
end)
