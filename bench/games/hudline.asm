; String building of a HUD line each frame: the player's name, level, health, gold and the play
; time as mm:ss (two-digit fields padded by a helper) joined with + from instance variables
; turned to text with string(); one character of the line is looked at, as a typewriter effect
; would. Returns a checksum of the lines' lengths and the characters looked at.
;   function pad2(v) { return (v < 10 ? "0" : "") + string(v); }
== qel_Script_pad2 args=1
    push.v bargs $argument0$
    push.i.e 10
    set.i.v lt
    bf wide
    push.s "0"
    b padded
wide:
    push.s ""
padded:
    push.v bargs $argument0$
    call.i string 1
    add.v.s
    ret.v

;   function main(n) {
;       hp = 100; maxhp = 120; gold = 0; level = 1; pname = "Aria";
;       var check = 0;
;       for (var f = 0; f < n; f++) {
;           hp = (hp + 7) % (maxhp + 1);
;           gold += f % 13;
;           if (f % 500 == 499) level += 1;
;           var secs = f div 60;
;           var text = pname + " Lv" + string(level) + "  HP " + string(hp) + "/" + string(maxhp)
;                      + "  Gold " + string(gold) + "  " + pad2(secs div 60) + ":" + pad2(secs % 60);
;           var len = string_length(text);
;           check = (check * 31 + len + ord(string_char_at(text, f % len + 1))) % 1000003;
;       }
;       return check;
;   }
== qel_Script_main args=1
    push.i.e 100
    conv.i.v
    pop.v.v self $hp$
    push.i.e 120
    conv.i.v
    pop.v.v self $maxhp$
    push.i.e 0
    conv.i.v
    pop.v.v self $gold$
    push.i.e 1
    conv.i.v
    pop.v.v self $level$
    push.s "Aria"
    pop.v.s self $pname$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $f$
frames:
    push.l.v $f$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.v self $hp$
    push.i.e 7
    add.i.v
    push.v self $maxhp$
    push.i.e 1
    add.i.v
    mod.v.v
    pop.v.v self $hp$
    push.v self $gold$
    push.l.v $f$
    push.i.e 13
    mod.i.v
    add.v.v
    pop.v.v self $gold$
    push.l.v $f$
    push.i 500
    mod.i.v
    push.i 499
    set.i.v eq
    bf same_level
    push.v self $level$
    push.i.e 1
    add.i.v
    pop.v.v self $level$
same_level:
    push.l.v $f$
    push.i.e 60
    rem.i.v
    pop.v.v local $secs$
    push.v self $pname$
    push.s " Lv"
    add.s.v
    push.v self $level$
    call.i string 1
    add.v.v
    push.s "  HP "
    add.s.v
    push.v self $hp$
    call.i string 1
    add.v.v
    push.s "/"
    add.s.v
    push.v self $maxhp$
    call.i string 1
    add.v.v
    push.s "  Gold "
    add.s.v
    push.v self $gold$
    call.i string 1
    add.v.v
    push.s "  "
    add.s.v
    push.l.v $secs$
    push.i.e 60
    rem.i.v
    call.i qel_Script_pad2 1
    add.v.v
    push.s ":"
    add.s.v
    push.l.v $secs$
    push.i.e 60
    mod.i.v
    call.i qel_Script_pad2 1
    add.v.v
    pop.v.v local $text$
    push.l.v $text$
    call.i string_length 1
    pop.v.v local $len$
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.l.v $len$
    add.v.v
    push.l.v $f$
    push.l.v $len$
    mod.v.v
    push.i.e 1
    add.i.v
    push.l.v $text$
    call.i string_char_at 2
    call.i ord 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $f$
    push.i.e 1
    add.i.v
    pop.v.v local $f$
    b frames
done:
    push.l.v $check$
    ret.v
