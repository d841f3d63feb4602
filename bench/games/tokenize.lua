-- A tokenizer and evaluator over a generated program text of assignments like
-- "v12 = 345 + v7 * 89 - 6;": numbers, names (whose value is the number after their "v"),
-- + - * with * binding tighter, scanned character by character; the text is read n times.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(60, function(rounds)
  local ops = { [0] = " + ", " - ", " * " }
  local src = ""
  local seed = 99
  for _ = 1, 200 do
    seed = (seed * 16807) % 2147483647
    src = src .. "v" .. tostring(seed % 50) .. " ="
    for j = 0, 3 do
      if j > 0 then
        seed = (seed * 16807) % 2147483647
        src = src .. ops[seed % 3]
      else
        src = src .. " "
      end
      seed = (seed * 16807) % 2147483647
      if seed % 4 == 0 then src = src .. "v" .. tostring(seed % 50)
      else src = src .. tostring(seed % 1000) end
    end
    src = src .. ";\n"
  end
  local len = #src
  local total = 0
  for _ = 1, rounds do
    local acc, term, sign, mul, target = 0, 0, 1, false, 0
    local i = 1
    while i <= len do
      local c = src:byte(i)
      if c >= 48 and c <= 57 then
        local v = 0
        while i <= len do
          c = src:byte(i)
          if c < 48 or c > 57 then break end
          v = v * 10 + c - 48
          i = i + 1
        end
        if mul then term = term * v else term = v end
        mul = false
      elseif c >= 97 and c <= 122 then
        local start = i
        i = i + 1
        while i <= len do
          c = src:byte(i)
          if c < 48 or c > 57 then break end
          i = i + 1
        end
        local v = tonumber(src:sub(start + 1, i - 1))
        if mul then term = term * v else term = v end
        mul = false
      else
        if c == 43 then acc = acc + sign * term; sign = 1
        elseif c == 45 then acc = acc + sign * term; sign = -1
        elseif c == 42 then mul = true
        elseif c == 61 then target = term; term = 0
        elseif c == 59 then
          acc = acc + sign * term
          total = ((total * 7 + acc + target) % 1000003 + 1000003) % 1000003
          acc, term, sign = 0, 0, 1
        end
        i = i + 1
      end
    end
  end
  return total
end)
