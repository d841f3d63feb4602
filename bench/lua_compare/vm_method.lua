-- A method called with its object as self in a loop; it adds to a member and returns it.
local calls = 4000000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local s = { x = 0.0, y = 0.0, z = 0.0, n = 0.0 }
  function s.add(self, k)
    self.n = self.n + k
    return self.n
  end
  local total = 0.0
  for _ = 1, calls do total = total + s:add(1) end
  return total
end)
