-- Shared by the Lua twins of the game programs. lua5.4 <program>.lua [size] [once]
-- Without "once": runs the program once to warm up, then five times, and prints
-- "time <median CPU seconds of one run>"; with it, runs it once. Always prints
-- "result <what the program returned>".
return function(default_size, run)
  local n = tonumber(arg[1]) or default_size
  local result = run(n)
  if arg[2] ~= "once" then
    local times = {}
    for i = 1, 5 do
      local t0 = os.clock()
      local r = run(n)
      times[i] = os.clock() - t0
      assert(r == result, "the program's result changed between runs")
    end
    table.sort(times)
    print(string.format("time %.9f", times[3]))
  end
  print(string.format("result %.17g", result))
end
