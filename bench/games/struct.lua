-- Members of one struct read, changed and written back in a loop.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(4000000, function(n)
  local s = { x = 0, y = 0, z = 0, n = 0 }
  for _ = 1, n do
    s.x = s.x + 1
    s.y = s.y + s.x
    s.z = s.y - s.z
  end
  return s.z
end)
