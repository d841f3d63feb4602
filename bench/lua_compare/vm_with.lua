-- A member of each of 100 structs in an array bumped, over many rounds ("with" on our side;
-- Lua has none, so each struct is taken into a local).
local count, rounds = 100, 100000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local arr = {}
  for k = 1, count do arr[k] = { x = 0.0, y = 0.0, z = 0.0, n = 0.0 } end
  for _ = 1, rounds do
    for k = 1, count do
      local s = arr[k]
      s.x = s.x + 1
    end
  end
  return arr[1].x + arr[count].x
end)
