-- The queens puzzle on an n by n board solved by recursion: one table of the queen's column in
-- each row, passed down to every call and written in place; a helper scans the rows above for a
-- clash. Returns the number of solutions times 1000 plus the number of placements tried.
local tries
local function safe(cols, row, c)
  for r = 0, row - 1 do
    local q = cols[r]
    if q == c then return false end
    if math.abs(q - c) == row - r then return false end
  end
  return true
end
local function solve(cols, row, n)
  if row == n then return 1 end
  local count = 0
  for c = 0, n - 1 do
    tries = tries + 1
    if safe(cols, row, c) then
      cols[row] = c
      count = count + solve(cols, row + 1, n)
    end
  end
  return count
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(11, function(n)
  tries = 0
  local cols = {}
  for i = 0, n - 1 do cols[i] = 0 end
  return solve(cols, 0, n) * 1000 + tries
end)
