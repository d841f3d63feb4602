-- Members of one struct read, changed and written back in a loop.
local rounds = 4000000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local s = { x = 0.0, y = 0.0, z = 0.0, n = 0.0 }
  for _ = 1, rounds do
    s.x = s.x + 1
    s.y = s.y + s.x
    s.z = s.y - s.z
  end
  return s.z
end)
