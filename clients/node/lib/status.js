'use strict';
// The status message in plain English: named fields with their units, and null where the
// message holds no reading. The message itself (the protocol) is left as it is.

const stateNames = Object.freeze({
  Undefined: 'undefined',
  Unknown: 'unknown',
  Empty: 'empty',
  Full: 'full',
  Charging: 'charging',
  Discharging: 'discharging',
  Idle: 'idle',
  '': 'unrecognized',
});

// "H h M min" in minutes (both parts carry the sign); null for "N/A".
function minutesOf(tempo) {
  const m = /^(-?\d+) h (-?\d+) min$/.exec(tempo);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

const unknownIfZero = (value) => (value === 0 ? null : value);

function toStatus(message) {
  if (message === null || typeof message !== 'object' || typeof message.controle !== 'string') {
    throw new TypeError('toStatus takes a status message (an object with controle and the figures)');
  }
  // Every collection pass counts the logical processors (at least 1, or the agent fails), so 0 is
  // the first message's initial value: no figure of that message was read.
  const reading = message.threadsCPU > 0;
  const present = reading && message.temBateria === 1;
  const state = present ? (stateNames[message.estado] ?? 'unrecognized') : null;
  const minutes = present ? minutesOf(message.tempo) : null;
  const battery = present
    ? {
        present: true,
        state,
        percent: message.porcentagem,
        minutesToEmpty: message.estado === 'Discharging' ? minutes : null,
        minutesToFull: message.estado === 'Discharging' ? null : minutes,
        remainingMah: message.capacidadeAtual,
        fullChargeMah: message.capacidadeTotal,
        designMah: message.capacidadeProjeto,
        currentMa: message.carga,
        volts: message.voltagem,
        healthPercent: message.vidaUtil,
      }
    : { present: false };
  return {
    request: message.controle,
    reading,
    battery: reading ? battery : null,
    processor: reading
      ? {
          model: message.modeloCPU === 'N/A' ? null : message.modeloCPU,
          cores: unknownIfZero(message.coresCPU),
          threads: message.threadsCPU,
          // The message holds GHz in single precision; whole MHz is what the systems report.
          mhz: unknownIfZero(Math.round(message.frequenciaCPU * 1000)),
        }
      : null,
    memory: reading
      ? {
          totalGiB: message.ramTotal,
          usedGiB: message.ramUsada,
          availableGiB: message.ramLivre,
          usedPercent: message.ramPorcentagem,
        }
      : null,
  };
}

module.exports = { toStatus };
