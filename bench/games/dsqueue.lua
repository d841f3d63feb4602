-- A list used as the set of ids a game has marked (selected units, open doors): n pseudo-random
-- ids in 0..63 toggle their membership, found by a linear search, removed with table.remove or
-- appended; every step the set's size and the first id of the list are added to a checksum.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(2000000, function(n)
  local marks = {}
  local seed, check = 11, 0
  for _ = 1, n do
    seed = (seed * 16807) % 2147483647
    local id = seed % 64
    local at = nil
    for i = 1, #marks do
      if marks[i] == id then at = i break end
    end
    if at then table.remove(marks, at) else marks[#marks + 1] = id end
    check = check + #marks
    if #marks > 0 then check = check + marks[1] end
  end
  return check
end)
