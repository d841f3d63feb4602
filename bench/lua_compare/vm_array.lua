-- An array filled with its indices, then summed. Lua has no way to size a table up front, so
-- its part grows by doubling while ours is made at its full length.
local length = 1000000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local a = {}
  for i = 0, length - 1 do a[i + 1] = i end
  local sum = 0
  for i = 0, length - 1 do sum = sum + a[i + 1] end
  return sum
end)
