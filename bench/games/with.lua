-- A member of each of 100 structs in an array bumped, over many rounds ("with" on our side;
-- Lua has none, so each struct is taken into a local).
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(100000, function(rounds)
  local arr = {}
  for k = 1, 100 do arr[k] = { x = 0, y = 0 } end
  for _ = 1, rounds do
    for k = 1, 100 do
      local s = arr[k]
      s.x = s.x + 1
    end
  end
  return arr[1].x + arr[100].x
end)
