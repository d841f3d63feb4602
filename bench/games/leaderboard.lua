-- A leaderboard of entry tables kept with the table library: each of n pseudo-random scores is
-- appended (one in five inserted at the front); once the board holds more than 50 entries it is
-- sorted by a comparison function (score high to low, then id), cut to its best 40 and the
-- 40th popped off. Returns a checksum of the final board plus the popped scores.
local function by_score(a, b)
  if a.score ~= b.score then return a.score > b.score end
  return a.id < b.id
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200000, function(n)
  local board = {}
  local seed, popped = 5, 0
  for t = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    local e = { id = t, score = seed % 1000 }
    if seed % 5 == 0 then table.insert(board, 1, e) else board[#board + 1] = e end
    if #board > 50 then
      table.sort(board, by_score)
      for k = #board, 41, -1 do board[k] = nil end
      local last = table.remove(board)
      popped = popped + last.score
    end
  end
  table.sort(board, by_score)
  local sum = 0
  for i = 1, #board do
    sum = (sum * 31 + board[i].id * 7 + board[i].score) % 1000000007
  end
  return sum + popped
end)
