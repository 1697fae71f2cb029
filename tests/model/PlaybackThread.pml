/* The playback thread's start, pause, resume and stop requests: the renderer's transport
 * (Player/Renderers/AudioRendererSDL/AudioRendererThread.cpp, RT:), its stream release
 * (AudioRendererSDL.cpp, RS:) and the engine's threads (engine/PlayerThread.cpp, PT:), with the
 * host's calls and the listener's calls back in from the playback thread. Names are the code's;
 * each step cites its line as of commit f005344 on main (tests/model/README.md).
 *
 * Two playback threads at most (a Start after a stop makes a new one), three host calls and two
 * listener calls at most, then the renderer's destruction. Locks: threadMutex and dataMutex are
 * recursive (PlayerMutex); the engine's stateMutex is folded into the steps that take it, whose
 * notifies are explicit. The sound buffer is one flag (playing): its own protocol is
 * SoundBufferRegions.pml. The refill timer, and the device as its cursor leaves a half
 * (SoundBufferSDL20.cpp NoteCrossing), may set the wake event at any moment while the timer
 * runs; a wait on the event may end at its deadline at any moment.
 *
 * Checked: no deadlock (every process ends: the host after the destructor, each thread after its
 * stop); a thread refills only while it is the renderer's current one; once the destructor has
 * returned every thread has ended. block_while_paused and the joins are untimed: a missed
 * notify or a wait for a thread that waits for us shows as a deadlock.
 *
 * Seeded faults, each of which SPIN must find (tests/model/check):
 *   -DNO_LISTENER_CHECK  StopThread waits for a thread that is inside the listener (RT:233-234)
 *   -DMARK_AFTER_CHECK   the thread reads its stop request before marking itself inside the
 *                        listener (RT:332-333 swapped)
 * (Either notify of the pause handshake alone, SetPaused's (PT:141) or request_stop's (PT:128),
 * can go: StopThread makes both calls and Close notifies too. SPIN finds no fault without one.)
 */

#define HOST 3
#define MAXT 2
#define HOSTCALLS 3
#define LISTENERCALLS 2

byte threadMutex, threadCount;  /* owner (thread id, HOST, 0 = free) and recursion depth */
byte dataMutex, dataCount;

byte playThread;                /* RT: playThread, 0 = none */
bool retired[MAXT + 1];         /* RT: retiredThreads */
byte listenerThread;            /* RT: listenerThread, 0 = none */
bool timerOn;                   /* RT: wakeTimer */
bool wakeEvent;                 /* RT: wakeEvent, auto-reset */
bool soundBuffer = 1;           /* a stream is set up (Initialize) */
bool playing;                   /* the sound buffer plays */
bool destroying;                /* RT: destroying */
byte created;

/* per thread, PT: */
bool paused[MAXT + 1];
bool stopRequested[MAXT + 1];
bool ended[MAXT + 1];
bool waitPause[MAXT + 1];       /* asleep in block_while_paused on stateChanged */

byte listenerCalls;

inline lockM(owner, count, me) { atomic { (owner == 0 || owner == me) -> owner = me; count++ } }
inline unlockM(owner, count) {
    atomic {
        count--;
        if
        :: count == 0 -> owner = 0
        :: else -> skip
        fi
    }
}

/* PT: block_while_paused (PT:115-118) */
inline blockWhilePaused(t) {
    do
    :: atomic { !paused[t] || stopRequested[t] -> break }
    :: atomic { paused[t] && !stopRequested[t] -> waitPause[t] = 1 };
        !waitPause[t]                    /* woken only by a notify */
    od
}
inline notifyState(t) { waitPause[t] = 0 }

/* PT: SetPaused (PT:135-143) through PlayerSuspendThread / PlayerResumeThread */
inline setPaused(t, p) {
    atomic {
        if
        :: !ended[t] ->
            paused[t] = p;
#ifndef NO_PAUSE_NOTIFY
            notifyState(t)
#else
            skip
#endif
        :: else -> skip
        fi
    }
}

/* PT: request_stop (PT:125-129) */
inline requestStop(t) {
    atomic {
        stopRequested[t] = 1;
#ifndef NO_PAUSE_NOTIFY
        notifyState(t)
#else
        skip
#endif
    }
}

/* PT: Close from another thread (PT:163-189): stop, end the pause, join */
inline closeThread(t) {
    atomic { stopRequested[t] = 1; paused[t] = 0; notifyState(t) };
    ended[t]                             /* thread.join() */
}

/* RT: ControlThreadAudio (RT:169-194) */
inline controlThreadAudio(resume, me) {
    lockM(dataMutex, dataCount, me);     /* RT:173 */
    if
    :: playThread == 0 || !soundBuffer -> skip  /* RT:174 */
    :: else ->
        if
        :: resume ->
            setPaused(playThread, 0);   /* RT:181 PlayerResumeThread */
            playing = 1                 /* RT:182 Play */
        :: else ->
            playing = 0;                /* RT:187-189 Stop */
            if
            :: me != playThread -> setPaused(playThread, 1)  /* RT:190-191 */
            :: else -> skip
            fi
        fi
    fi;
    unlockM(dataMutex, dataCount)
}

/* RT: JoinRetiredThreads(false) (RT:247-259), with threadMutex held */
inline joinRetired(me) {
    j = 1;
    do
    :: j > MAXT -> break
    :: else ->
        if
        :: retired[j] && j != me && ended[j] -> closeThread(j); retired[j] = 0
        :: else -> skip                  /* RT:252 its own, or not ended yet */
        fi;
        j++
    od
}

/* RT: StopThread(true) (RT:207-245) */
inline stopThread(me) {
    lockM(threadMutex, threadCount, me); /* RT:208 */
    joinRetired(me);                     /* RT:209 */
    if
    :: playThread != 0 ->
        pt = playThread;
        timerOn = 0;                     /* RT:213-214 delete wakeTimer */
        requestStop(pt);                 /* RT:217 */
        lockM(dataMutex, dataCount, me); /* RT:219 */
        playing = 0;                     /* RT:220-226 Stop, ResetBuffer, SetCurrentPosition */
        unlockM(dataMutex, dataCount);
        setPaused(pt, 0);                /* RT:228 PlayerResumeThread */
        wakeEvent = 1;                   /* RT:229 PlayerSetEvent */
#ifndef NO_LISTENER_CHECK
        inside = (listenerThread == pt); /* RT:233 */
#else
        inside = 0;
#endif
        if
        :: me != pt && !inside ->        /* RT:234 */
            closeThread(pt)              /* RT:235-236 wait, PlayerCloseHandle */
        :: else ->
            retired[pt] = 1              /* RT:241-242 */
        fi;
        playThread = 0
    :: else -> skip                      /* RT:210-212 */
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: StartThread (RT:111-150), with threadMutex held */
inline startThread(me) {
    lockM(threadMutex, threadCount, me);
    if
    :: soundBuffer && !timerOn && playThread == 0 && created < MAXT ->
        created++;
        t = created;
        paused[t] = 1;                   /* RT:116 CreatePaused */
        playThread = t;
        run Thread(t);
        lockM(dataMutex, dataCount, me); /* RT:127-134 Prefill */
        unlockM(dataMutex, dataCount);
        setPaused(t, 0);                 /* RT:135 PlayerResumeThread */
        lockM(dataMutex, dataCount, me); /* RT:138-143 Play */
        playing = 1;
        unlockM(dataMutex, dataCount);
        timerOn = 1                      /* RT:144 new SmartTimer */
    :: else -> skip                      /* RT:113-119 refused */
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: Start (RT:41-63) */
inline Start(me) {
    lockM(threadMutex, threadCount, me); /* RT:47 */
    if
    :: destroying -> skip                /* RT:48-50 */
    :: else ->
        if
        :: playThread != 0 && (ended[playThread] || stopRequested[playThread]) ->
            stopThread(me)               /* RT:51-56 */
        :: else -> skip
        fi;
        if
        :: playThread != 0 -> controlThreadAudio(1, me)  /* RT:57-58 */
        :: else -> startThread(me)       /* RT:60 */
        fi
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: Stop (RT:65-80) */
inline Stop(me) {
    lockM(threadMutex, threadCount, me); /* RT:76 */
    if
    :: playThread != 0 -> controlThreadAudio(0, me)  /* RT:77-79 */
    :: else -> skip
    fi;
    unlockM(threadMutex, threadCount)
}

/* RS: Initialize (RS:116-168): the old stream's release, then a new, stopped stream */
inline Initialize(me) {
    lockM(threadMutex, threadCount, me); /* RS:129 */
    if
    :: destroying -> skip
    :: else ->
        stopThread(me);                  /* RS:135 ReleaseAudio -> StopThread(true) */
        lockM(dataMutex, dataCount, me);
        soundBuffer = 1;                 /* RS:157 CreateSoundBuffer */
        playing = 0;
        unlockM(dataMutex, dataCount)
    fi;
    unlockM(threadMutex, threadCount)
}

/* The host's listener, called on thread `me`, calls back in. */
inline OnRenderDone(me) {
    if
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Stop(me)
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Start(me)
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Initialize(me)
    :: skip
    fi
}

/* RT: AudioPlayProc (RT:307-349), on thread `me`; PT: Run around it (PT:89-109). */
proctype Thread(byte me) {
    bool woken, tell, inside;
    byte pt, t, j;
    blockWhilePaused(me);                /* PT:96 created paused */
    do
    :: blockWhilePaused(me);             /* RT:314 */
        if                               /* RT:315 PlayerWaitForSingleObject(wakeEvent, 8) */
        :: atomic { wakeEvent -> wakeEvent = 0; woken = 1 }
        :: timerOn -> woken = 1          /* a tick of the refill timer */
        :: woken = 0                     /* the deadline */
        fi;
        blockWhilePaused(me);            /* RT:316 */
        lockM(dataMutex, dataCount, me); /* RT:319 */
        if
        :: stopRequested[me] || !soundBuffer ->  /* RT:320-322 */
            unlockM(dataMutex, dataCount);
            break
        :: else -> skip
        fi;
        tell = 0;
        if
        :: !paused[me] && woken ->       /* RT:323 RefillPass */
            assert(playThread == me);
            if
            :: playing -> tell = 1       /* the data ran out: tell the listener */
            :: true -> skip
            fi
        :: else -> skip
        fi;
        unlockM(dataMutex, dataCount);
        if
        :: tell ->
#ifndef MARK_AFTER_CHECK
            listenerThread = me;         /* RT:332 ListenerCallMark */
            if
            :: !stopRequested[me] -> OnRenderDone(me)  /* RT:333-334 */
            :: else -> skip
            fi;
#else
            if
            :: !stopRequested[me] -> listenerThread = me; OnRenderDone(me)
            :: else -> skip
            fi;
#endif
            atomic {                     /* ~ListenerCallMark: compare_exchange */
                if
                :: listenerThread == me -> listenerThread = 0
                :: else -> skip
                fi
            }
        :: else -> skip
        fi;
        if
        :: stopRequested[me] -> break    /* RT:338-340 */
        :: else -> skip
        fi
    od;
    ended[me] = 1                        /* PT:102-105 ended, notify_all */
}

/* The host's own thread: a few calls, then the renderer's destructor (RS:39-62). */
proctype Host() {
    byte calls, pt, t, j;
    bool inside;
    do
    :: calls < HOSTCALLS -> calls++; Start(HOST)
    :: calls < HOSTCALLS -> calls++; Stop(HOST)
    :: calls < HOSTCALLS -> calls++; Initialize(HOST)
    :: break
    od;
    lockM(threadMutex, threadCount, HOST);  /* RS:42 */
    destroying = 1;                         /* RS:43 */
    stopThread(HOST);                       /* RS:44 ReleaseAudio */
    lockM(dataMutex, dataCount, HOST);
    soundBuffer = 0;
    playing = 0;
    unlockM(dataMutex, dataCount);
    unlockM(threadMutex, threadCount);
    j = 1;                                  /* RS:45, RS:51-55 the retired threads, unlocked */
    do
    :: j > MAXT -> break
    :: else ->
        if
        :: retired[j] -> closeThread(j); retired[j] = 0
        :: else -> skip
        fi;
        j++
    od;
    assert(ended[1] || created < 1);
    assert(ended[2] || created < 2)
}

init {
    run Host()
}
