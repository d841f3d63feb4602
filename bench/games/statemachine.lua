-- A state machine driven by pseudo-random input, one branch per state; counts the times each
-- state was entered and returns a weighted sum of the counts.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(5000000, function(n)
  local state, seed = 0, 7
  local c0, c1, c2, c3, c4 = 0, 0, 0, 0, 0
  for _ = 1, n do
    seed = (seed * 75 + 74) % 65537
    local input = seed % 4
    if state == 0 then
      c0 = c0 + 1
      if input == 1 then state = 1 elseif input == 2 then state = 2 end
    elseif state == 1 then
      c1 = c1 + 1
      if input == 0 then state = 0 else state = 3 end
    elseif state == 2 then
      c2 = c2 + 1
      if input >= 2 then state = 4 else state = 1 end
    elseif state == 3 then
      c3 = c3 + 1
      state = (state + input) % 5
    elseif state == 4 then
      c4 = c4 + 1
      if input == 3 then state = 0 end
    else
      state = 0
    end
  end
  return c0 + 2 * c1 + 3 * c2 + 4 * c3 + 5 * c4
end)
